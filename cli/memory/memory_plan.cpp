// See memory_plan.h.
#include "cli/memory/memory_plan.h"

#include "cli/memory/boot_limits.h"

namespace tree01_sort {

namespace {

// The runtime's heap when lines are held outside it: what booting and loading take, and
// room for the module's small objects. It grows if the lines turn out to be strings after
// all.
constexpr std::size_t kHeapBesideHeldLines = 32u << 20;

// What the process takes beside one run's lines: the booted runtime and its heap, the
// module, the output's blocks. -S SIZE holds the whole process, as sort's does, so this much
// of SIZE is not the run's. A SIZE too small to hold even this is the run's alone.
constexpr std::size_t kProcessBesideRun = 24u << 20;

}  // namespace

std::size_t choose_run_budget(const SpillSettings &spill, std::size_t heap_limit) {
    const std::size_t most = heap_limit / 2;
    std::size_t given = spill.buffer_size;
    if (given >= 2 * kProcessBesideRun) given -= kProcessBesideRun;
    const std::size_t budget = spill.buffer_size_given && given < most ? given : most;
    return budget > kSmallestRunBudget ? budget : kSmallestRunBudget;
}

Failure plan_memory(const SpillSettings &spill, const InputFile *inputs, int input_count,
                    bool lines_as_bytes, MemoryPlan &plan) {
    HeapPlan &heap = plan.heap;
    heap.thread_limit = plan.thread_limit;
    const Failure refused = plan_heap(inputs, input_count, heap);
    if (refused.failed()) return refused;
    // Lines held as bytes never enter the heap, which then holds little more than the boot
    // left there, whatever the input's size: marker threads beside the main one would start
    // only to wait. (Should the module fall back to strings, it marks on one thread.)
    if (lines_as_bytes) heap.one_marker = true;
    const Failure unfit = fit_boot_to_limits(heap);
    if (unfit.failed()) return unfit;
    plan.run_budget = choose_run_budget(spill, heap.limit);
    // A heap reserved beyond one run's budget would only fill with garbage before collecting.
    if (heap.initial > plan.run_budget) heap.initial = plan.run_budget;
    if (lines_as_bytes && heap.initial > kHeapBesideHeldLines && !heap.initial_given)
        heap.initial = kHeapBesideHeldLines;
    // What the heap is given to start with stays out of the held lines' way.
    const std::size_t taken = heap.initial + kHeapBesideHeldLines;
    plan.read_ahead_room = heap.limit > taken ? heap.limit - taken : 0;
    return no_failure();
}

}  // namespace tree01_sort
