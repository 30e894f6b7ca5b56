// See heap_policy.h. The numbers here are measured; docs/tree01-sort.md gives the
// measurements behind them.
#include "cli/memory/heap_policy.h"

#include <ecl/ecl.h>
#include <gc/gc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "cli/messages/diagnostics.h"
#include "cli/settings/size_setting.h"

namespace tree01_sort {

namespace {

// Heap reserved at start per byte of input whose size is known. Starting big lets the runtime
// boot and the first lines arrive without a string of small collections. More would save
// little, since the heap grows fast once the set fills it (below), and would fill
// the heap with garbage before the first collection when most lines repeat: sorting
// distinct 40-byte lines keeps about six heap bytes per input byte alive, a thousand
// distinct ones almost nothing.
constexpr std::size_t kInitialHeapPerInputByte = 1;

// The reservation is never bigger than this: a huge input of a few distinct lines would
// otherwise fill that much memory with repeats before its first collection. Past it the
// heap grows as collections find it live (below).
constexpr std::size_t kLargestInitialHeap = 1u << 30;

// What the runtime itself fills while it boots and loads the module.
constexpr std::size_t kBootHeap = 8u << 20;

// Reserved when no input's size is known (pipes, terminals).
constexpr std::size_t kInitialHeapForUnknownSize = 64u << 20;
// Below this much input, known before the boot, the collector marks with one thread: starting
// one marker per core costs more than the few collections of a small input gain from them
// (10k lines: 66 ms with a marker per core, 58 ms with one). The module keeps lines, not a tree,
// so marking stays cheap up to millions of lines (1M lines: no slower with one marker).
constexpr std::size_t kOneMarkerBelow = 64u << 20;

// Collect once as much has been allocated as the heap holds in use, rather than a third of
// it (the collector's default): for a heap that only grows, as it does while the set fills,
// that halves the marking.
constexpr GC_word kFreeSpaceDivisor = 1;

// The collector's own default. For a sort in runs the heap is mostly garbage between runs,
// and with the divisor above it would grow to twice the live run before collecting:
// 10M random 40-byte lines with a 100 MiB budget peak at 135 MiB with this, 153 MiB with 1.
constexpr GC_word kRunFreeSpaceDivisor = 3;

// Once the heap has grown to within a sixteenth of its limit it cannot grow, and each
// collection frees only what became garbage since the previous one. When that is under a
// thirty-second of the limit, every few megabytes allocated cost a full marking of the heap,
// so the first such collection ends the reading rather than letting the collector run for
// minutes: waiting for a second one would only cost another full marking.
constexpr std::size_t kAtLimitSixteenths = 15;
constexpr std::size_t kTightAllocationDivisor = 32;

// A collection that leaves less than a quarter of the heap free found the heap mostly live,
// as it is while distinct lines pile up: the heap then grows to three times its size at
// once, so that the next collection, which has to mark all of it, comes that much later.
// Reserved heap costs no memory until it is used, and while lines are distinct what fills
// it stays live anyway; growing to four times would save little more marking and leave
// more garbage in the heap when a long run of repeats follows.
constexpr std::size_t kMostlyLiveQuarters = 4;
constexpr std::size_t kGrowthWhenMostlyLive = 2;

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

// The total size of the inputs that are regular files, and whether every input is one.
std::size_t known_input_bytes(const InputFile *inputs, int input_count, bool &all_known) {
    std::size_t total = 0;
    all_known = true;
    for (int i = 0; i < input_count; ++i) {
        total += inputs[i].size;
        all_known = all_known && inputs[i].size_known;
    }
    return total;
}

// A heap limit from the setting `name`: 0 when it is not given.
Failure read_limit_setting(const char *name, std::size_t &bytes) {
    bytes = 0;
    const SizeReading reading = read_size_setting(name, bytes);
    if (reading == SizeReading::kAbsent) return no_failure();
    if (reading == SizeReading::kSize && bytes >= kSmallestHeapLimit) return no_failure();
    bytes = 0;
    if (reading != SizeReading::kSize) return size_setting_failure(name, reading);
    return setting_failure(FailureKind::kHeapBelowMinimum, name, kSmallestHeapLimit);
}

}  // namespace

Failure plan_heap(const InputFile *inputs, int input_count, HeapPlan &plan) {
    plan.limit = default_heap_limit();
    plan.one_marker = false;
    plan.initial_given = false;
    std::size_t requested = 0;
    Failure refused = read_limit_setting("TREE01_HEAP_SIZE", requested);
    if (refused.failed()) return refused;
    if (requested != 0) plan.limit = requested;
    // The collector's own maximum, when smaller, is the limit: the runtime would otherwise
    // replace it with this one.
    refused = read_limit_setting("GC_MAXIMUM_HEAP_SIZE", requested);
    if (refused.failed()) return refused;
    if (requested != 0 && requested < plan.limit) plan.limit = requested;

    // The collector's own initial size, when given, is the user's, within the limit.
    std::size_t initial = 0;
    const SizeReading reading = read_size_setting("GC_INITIAL_HEAP_SIZE", initial);
    if (reading == SizeReading::kSize && initial > plan.limit)
        return setting_failure(FailureKind::kHeapAboveLimit, "GC_INITIAL_HEAP_SIZE", plan.limit);
    if (reading == SizeReading::kMalformed || reading == SizeReading::kTooLarge)
        return size_setting_failure("GC_INITIAL_HEAP_SIZE", reading);
    if (reading == SizeReading::kSize) {
        plan.initial = initial;
        plan.initial_given = true;
        return no_failure();
    }

    bool all_known = false;
    const std::size_t input_bytes = known_input_bytes(inputs, input_count, all_known);
    plan.one_marker = all_known && input_bytes < kOneMarkerBelow;
    initial = kBootHeap + input_bytes * kInitialHeapPerInputByte;
    if (!all_known) initial += kInitialHeapForUnknownSize;
    if (initial > kLargestInitialHeap) initial = kLargestInitialHeap;
    // Half the limit at most, so that a small limit is still reached by growing, which is
    // where the runtime reports exhaustion cleanly.
    plan.initial = initial < plan.limit / 2 ? initial : plan.limit / 2;
    return no_failure();
}

void prepare_collector(const HeapPlan &plan, HeapPolicy &policy) {
    ecl_set_option(ECL_OPT_HEAP_SIZE, static_cast<cl_fixnum>(plan.limit));
    policy.limit = plan.limit;
    // The collector reads its initial size once, as the runtime initializes it; there is no
    // call for it before then. The collector's own settings, when given, are the user's.
    // The collector ignores, with a warning, sizes it finds too small to be meant.
    if (!environment_sets("GC_INITIAL_HEAP_SIZE") && plan.initial >= kBootHeap / 8) {
        char bytes[32];
        std::snprintf(bytes, sizeof bytes, "%zu", plan.initial);
        setenv("GC_INITIAL_HEAP_SIZE", bytes, 1);
        policy.initial_size_set_here = true;
    }
    if (plan.one_marker && !environment_sets("GC_MARKERS")) {
        setenv("GC_MARKERS", "1", 1);
        policy.markers_set_here = true;
    }
}

void tune_collector(HeapPolicy &policy) {
    // Not passed on to programs the loaded code may run.
    if (policy.initial_size_set_here) unsetenv("GC_INITIAL_HEAP_SIZE");
    if (policy.markers_set_here) unsetenv("GC_MARKERS");
    if (!environment_sets("GC_FREE_SPACE_DIVISOR")) GC_set_free_space_divisor(kFreeSpaceDivisor);
    GC_prof_stats_s stats;
    GC_get_prof_stats(&stats, sizeof stats);
    policy.watch.collections = stats.gc_no;
    policy.watch.allocated_before = stats.allocd_bytes_before_gc;
}

bool heap_can_take_more(HeapPolicy &policy) {
    CollectionWatch &watch = policy.watch;
    const std::size_t heap_limit = policy.limit;
    // Only this thread allocates while input is read, so the unlocked count is current.
    if (GC_get_gc_no() == watch.collections) return !watch.full;
    GC_prof_stats_s stats;
    GC_get_prof_stats(&stats, sizeof stats);
    const GC_word collections = stats.gc_no - watch.collections;
    const GC_word allocated_between =
        (stats.allocd_bytes_before_gc - watch.allocated_before) / collections;
    watch.collections = stats.gc_no;
    watch.allocated_before = stats.allocd_bytes_before_gc;
    const std::size_t heap_bytes = stats.heapsize_full - stats.unmapped_bytes;
    const bool at_limit = heap_bytes >= heap_limit / 16 * kAtLimitSixteenths;
    const bool tight = at_limit && allocated_between < heap_limit / kTightAllocationDivisor;
    watch.full = tight;
    const std::size_t free_bytes = stats.free_bytes_full - stats.unmapped_bytes;
    if (!at_limit && free_bytes < heap_bytes / kMostlyLiveQuarters) {
        std::size_t ceiling = heap_limit / 16 * kAtLimitSixteenths;
        if (ceiling > policy.growth_cap) ceiling = policy.growth_cap;
        std::size_t growth = heap_bytes * kGrowthWhenMostlyLive;
        if (heap_bytes + growth > ceiling) growth = heap_bytes < ceiling ? ceiling - heap_bytes : 0;
        GC_expand_hp(growth);
    }
    return !watch.full;
}

void tune_collector_for_runs() {
    if (!environment_sets("GC_FREE_SPACE_DIVISOR")) GC_set_free_space_divisor(kRunFreeSpaceDivisor);
}

void cap_heap_growth(HeapPolicy &policy, std::size_t bytes) {
    policy.growth_cap = bytes;
}

}  // namespace tree01_sort
