// How much memory the Lisp heap may take, how big it starts, how often the collector runs and
// how fast the heap grows, and the check that stops reading before a heap at its limit makes
// the collector thrash.
#pragma once

#include <cstddef>

#include "cli/io/input_files.h"
#include "cli/messages/failure.h"

namespace tree01_sort {

// Below about 6 MiB the runtime cannot even boot, and fails in ways that reach its debugger;
// a limit under this is refused.
inline constexpr std::size_t kSmallestHeapLimit = 16u << 20;

struct HeapPlan {
    std::size_t limit;    // the most the heap may grow to
    std::size_t initial;  // reserved at start, so that reading does not collect over and over
    bool one_marker;      // the heap will stay small: one marking thread is enough
    bool initial_given;   // GC_INITIAL_HEAP_SIZE set the initial size
    // Given before planning: the most threads at once (--parallel, or kNoThreadLimit), which
    // the collector's markers stay within (boot_limits.h).
    unsigned thread_limit;
};

// The limit comes from TREE01_HEAP_SIZE, or else is three quarters of physical memory; the
// initial size follows the inputs' sizes where they are known. Returns the failure of a
// refused TREE01_HEAP_SIZE, GC_MAXIMUM_HEAP_SIZE or GC_INITIAL_HEAP_SIZE.
Failure plan_heap(const InputFile *inputs, int input_count, HeapPlan &plan);

// What the collections seen so far were like, for heap_can_take_more.
struct CollectionWatch {
    std::size_t collections;       // collections seen so far
    std::size_t allocated_before;  // bytes allocated before the last one seen
    bool full;
};

// What the tuning below keeps for the whole run (main's context). None of it is read by a
// callback of the collector's.
struct HeapPolicy {
    std::size_t limit = 0;  // the heap limit, shared with the buffers beside it (beside_heap.h)
    std::size_t growth_cap = static_cast<std::size_t>(-1);
    // The collector's settings in the environment that prepare_collector set for the boot only.
    bool initial_size_set_here = false;
    bool markers_set_here = false;
    CollectionWatch watch = {};
};

// Before the runtime boots: hands it the limit and the initial size.
void prepare_collector(const HeapPlan &plan, HeapPolicy &policy);

// After it has booted: sets how often the collector runs.
void tune_collector(HeapPolicy &policy);

// Called before each line is read. After a collection it grows the heap at once when the
// collection found it mostly live, and it returns false once collections at the limit free
// so little that going on would have the collector run almost continuously before memory ran
// out anyway. Between collections it costs one counter read.
bool heap_can_take_more(HeapPolicy &policy);

// Keeps the growth above from taking the heap past `bytes`: what one run of a sort in runs
// may take.
void cap_heap_growth(HeapPolicy &policy, std::size_t bytes);

// Once an input is being sorted in runs: collects more often than for one big set, since
// the heap then holds one run's set and the garbage of the runs before it.
void tune_collector_for_runs();

}  // namespace tree01_sort
