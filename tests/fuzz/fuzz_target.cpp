// The libFuzzer entry point: boots the runtime on the first input and ends the process on
// any finding, so that the fuzzer records the input.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_program.h"
#include "tests/fuzz/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static char program_name[] = "tree01-fuzz";
    static char *arguments[] = {program_name, nullptr};
    tree01::fuzz::start_session(1, arguments);
    static tree01::fuzz::Finding finding;
    if (!tree01::fuzz::run_input(data, size, &finding)) {
        std::fprintf(stderr, "FINDING: %s\n", finding.text);
        std::fflush(stderr);
        std::abort();
    }
    return 0;
}
