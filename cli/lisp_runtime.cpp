// See lisp_runtime.h.
#include "cli/lisp_runtime.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/diagnostics.h"

namespace tree01_sort {

namespace {

// The runtime's own default (4 GiB) is far below what a big input needs on a machine with
// more memory; three quarters of physical memory leaves room for the rest of the system.
std::size_t default_heap_limit() {
    const std::size_t runtime_default = static_cast<std::size_t>(ecl_get_option(ECL_OPT_HEAP_SIZE));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell, and the runtime's default then stands.
    if (pages <= 0 || page_size <= 0) return runtime_default;
    // Dividing first keeps the product small: 4194304 pages of 4096 bytes (16 GiB) become 3145728
    // pages, or 12 GiB.
    const std::size_t three_quarters =
        static_cast<std::size_t>(pages) / 4 * 3 * static_cast<std::size_t>(page_size);
    return three_quarters > runtime_default ? three_quarters : runtime_default;
}

// Reads a decimal count with at most one suffix letter; `bytes` is written only on success, so a
// refused text leaves the caller's value alone.
bool parse_size(const char *text, std::size_t &bytes) {
    // strtoull reports overflow through errno but never clears it, so an old error would look like
    // a bad number.
    errno = 0;
    char *rest = nullptr;
    const unsigned long long number = std::strtoull(text, &rest, 10);
    if (errno != 0 || rest == text || text[0] == '-') return false;
    unsigned long long scale = 1;
    switch (*rest) {
        case '\0':
            break;
        case 'K':
        case 'k':
            scale = 1ULL << 10;
            ++rest;
            break;
        case 'M':
        case 'm':
            scale = 1ULL << 20;
            ++rest;
            break;
        case 'G':
        case 'g':
            scale = 1ULL << 30;
            ++rest;
            break;
        default:
            return false;
    }
    // Anything after the suffix is refused, so "4GB" fails. The division tests for overflow before
    // the multiplication can wrap: with G the largest number accepted is 17179869183.
    if (*rest != '\0' || number == 0 || number > ~0ULL / scale) return false;
    bytes = static_cast<std::size_t>(number * scale);
    return true;
}

}  // namespace

bool boot_runtime(int argc, char **argv) {
    std::size_t heap_limit = default_heap_limit();
    const char *requested = std::getenv("TREE01_HEAP_SIZE");
    // An unset or empty variable keeps the default limit; a malformed one returns before the
    // runtime is booted.
    if (requested != nullptr && requested[0] != '\0' && !parse_size(requested, heap_limit)) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "invalid TREE01_HEAP_SIZE '%s': expected bytes, or a number with K, M or G",
                      requested);
        report(line);
        return false;
    }
    // Options count only if set before cl_boot, which reads them as it starts.
    ecl_set_option(ECL_OPT_HEAP_SIZE, static_cast<cl_fixnum>(heap_limit));
    ecl_set_option(ECL_OPT_TRAP_SIGPIPE, 0);
    ecl_set_option(ECL_OPT_TRAP_SIGINT, 0);
    cl_boot(argc, argv);
    return true;
}

void shutdown_runtime() {
    cl_shutdown();
}

// The name is used exactly as given, while the reader upcases by default, so callers pass upper
// case.
cl_object lisp_symbol(const char *name, const char *package) {
    return ecl_make_symbol(name, package);
}

cl_object ensure_package(const char *name) {
    cl_object package_name = ecl_make_constant_base_string(name, -1);
    cl_object found = cl_find_package(package_name);
    if (!Null(found)) return found;
    return cl_make_package(3, package_name, ecl_make_keyword("USE"),
                           ecl_list1(ecl_make_constant_base_string("COMMON-LISP", -1)));
}

void eval_forms_in_package(const char *package, const char *const *forms, std::size_t count) {
    const cl_env_ptr env = ecl_process_env();
    ecl_bds_bind(env, lisp_symbol("*PACKAGE*", "CL"), ensure_package(package));
    // Each form is read only after the one before it has been evaluated, so it can use what that
    // one defined.
    for (std::size_t i = 0; i < count; ++i) cl_eval(ecl_read_from_cstring(forms[i]));
    ecl_bds_unwind1(env);
}

}  // namespace tree01_sort
