// Build-time probe: boots the installed ECL runtime and prints, as a C++ header, where each
// standard symbol the module uses sits in the runtime's static symbol table `cl_symbols`.
// The module then names those symbols by index, the way code compiled for this runtime
// does, without looking anything up at load time.
#include <ecl/ecl.h>

#include <cstdio>

namespace {

struct WantedSymbol {
    const char *constant;  // name of the generated constant
    const char *lisp;      // the symbol, package-qualified for the reader
};

const WantedSymbol kWanted[] = {
    {"kSymStringLess", "CL:STRING<"},
    {"kSymStringEqual", "CL:STRING="},
    {"kSymStringLessEqual", "CL:STRING<="},
    {"kSymLess", "CL:<"},
    {"kSymEqual", "CL:="},
    {"kSymLessEqual", "CL:<="},
    {"kSymCount", "CL:COUNT"},
    {"kSymDelete", "CL:DELETE"},
    {"kSymStandardInput", "CL:*STANDARD-INPUT*"},
    {"kSymStandardOutput", "CL:*STANDARD-OUTPUT*"},
    {"kSymEof", ":EOF"},
    {"kSymAnnotate", "EXT:ANNOTATE"},
    {"kSymLocation", "EXT:LOCATION"},
    {"kSymLambdaList", ":LAMBDA-LIST"},
    {"kSymStreamReadLine", "GRAY:STREAM-READ-LINE"},
};

}  // namespace

int main(int argc, char **argv) {
    cl_boot(argc, argv);
    int status = 0;
    std::printf("// Generated at build time by symbol_index_probe; do not edit.\n");
    std::printf("#pragma once\n\nnamespace tree01 {\n");
    for (const WantedSymbol &wanted : kWanted) {
        cl_object symbol = si_string_to_object(1, ecl_make_constant_base_string(wanted.lisp, -1));
        const auto *slot = reinterpret_cast<const cl_symbol_initializer *>(symbol);
        long index = slot - cl_symbols;
        if (index < 0 || static_cast<cl_index>(index) >= cl_num_symbols_in_core) {
            std::fprintf(stderr, "symbol_index_probe: %s is not in the runtime's table\n",
                         wanted.lisp);
            status = 1;
            continue;
        }
        std::printf("inline constexpr int %s = %ld;  // %s\n", wanted.constant, index, wanted.lisp);
    }
    std::printf("}  // namespace tree01\n");
    cl_shutdown();
    return status;
}
