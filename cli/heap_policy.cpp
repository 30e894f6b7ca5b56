// See heap_policy.h. The numbers here are measured; docs/tree01-sort.md gives the
// measurements behind them.
#include "cli/heap_policy.h"

#include <ecl/ecl.h>
#include <gc/gc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/diagnostics.h"

namespace tree01_sort {

namespace {

// Heap reserved per byte of input whose size is known. Sorting distinct short lines keeps
// about six bytes of heap per input byte alive; reserving all of that up front would also
// fill the heap with garbage before the first collection when most lines repeat, so the
// reservation covers the first third and the collector grows the heap from there.
constexpr std::size_t kInitialHeapPerInputByte = 2;

// Reserved when no input's size is known (pipes, terminals).
constexpr std::size_t kInitialHeapForUnknownSize = 64u << 20;

// Collect once as much has been allocated as the heap holds in use, rather than a third of
// it (the collector's default): for a heap that only grows, as it does while the set fills,
// that halves the marking.
constexpr GC_word kFreeSpaceDivisor = 1;

// A collection that leaves more than this share of the limit in use ends the reading: past
// it each collection frees too little for the next to be far away.
constexpr std::size_t kFullPercent = 90;

std::size_t heap_limit = 0;
GC_word last_checked_collection = 0;
bool heap_full = false;

// The runtime's own default (4 GiB) is far below what a big input needs on a machine with
// more memory; three quarters of physical memory leaves room for the rest of the system.
std::size_t default_heap_limit() {
    const std::size_t runtime_default = static_cast<std::size_t>(ecl_get_option(ECL_OPT_HEAP_SIZE));
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return runtime_default;
    const std::size_t three_quarters =
        static_cast<std::size_t>(pages) / 4 * 3 * static_cast<std::size_t>(page_size);
    return three_quarters > runtime_default ? three_quarters : runtime_default;
}

bool parse_size(const char *text, std::size_t &bytes) {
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
    if (*rest != '\0' || number == 0 || number > ~0ULL / scale) return false;
    bytes = static_cast<std::size_t>(number * scale);
    return true;
}

// The total size of the inputs that are regular files, and whether every input is one.
std::size_t known_input_bytes(const InputFile *inputs, int input_count, bool &all_known) {
    std::size_t total = 0;
    all_known = true;
    for (int i = 0; i < input_count; ++i) {
        struct stat status;
        if (fstat(inputs[i].fd, &status) == 0 && S_ISREG(status.st_mode)) {
            total += static_cast<std::size_t>(status.st_size);
        } else {
            all_known = false;
        }
    }
    return total;
}

bool environment_sets(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool plan_heap(const InputFile *inputs, int input_count, HeapPlan &plan) {
    plan.limit = default_heap_limit();
    const char *requested = std::getenv("TREE01_HEAP_SIZE");
    if (requested != nullptr && requested[0] != '\0' && !parse_size(requested, plan.limit)) {
        char line[512];
        std::snprintf(line, sizeof line,
                      "invalid TREE01_HEAP_SIZE '%s': expected bytes, or a number with K, M or G",
                      requested);
        report(line);
        return false;
    }
    bool all_known = false;
    const std::size_t input_bytes = known_input_bytes(inputs, input_count, all_known);
    std::size_t initial = input_bytes * kInitialHeapPerInputByte;
    if (!all_known) initial += kInitialHeapForUnknownSize;
    // Half the limit at most, so that a small limit is still reached by growing, which is
    // where the runtime reports exhaustion cleanly.
    plan.initial = initial < plan.limit / 2 ? initial : plan.limit / 2;
    return true;
}

void apply_heap_limit(const HeapPlan &plan) {
    ecl_set_option(ECL_OPT_HEAP_SIZE, static_cast<cl_fixnum>(plan.limit));
    heap_limit = plan.limit;
}

void tune_collector(const HeapPlan &plan) {
    // The collector's own settings, when given, are the user's choice.
    if (!environment_sets("GC_FREE_SPACE_DIVISOR")) GC_set_free_space_divisor(kFreeSpaceDivisor);
    if (!environment_sets("GC_INITIAL_HEAP_SIZE")) {
        const std::size_t current = GC_get_heap_size();
        if (plan.initial > current) GC_expand_hp(plan.initial - current);
    }
    last_checked_collection = GC_get_gc_no();
}

bool heap_nearly_full() {
    // Only this thread allocates while input is read, so the unlocked count is current.
    const GC_word collection = GC_get_gc_no();
    if (collection == last_checked_collection) return heap_full;
    last_checked_collection = collection;
    GC_word heap_bytes = 0, free_bytes = 0;
    GC_get_heap_usage_safe(&heap_bytes, &free_bytes, nullptr, nullptr, nullptr);
    const std::size_t in_use = heap_bytes - free_bytes;
    heap_full = in_use / kFullPercent > heap_limit / 100;
    return heap_full;
}

}  // namespace tree01_sort
