// The one place that sizes the command's memory, before the runtime boots: the heap limit
// (what the Lisp heap and the lines held beside it may take together), the heap's first size,
// the run budget (-S: what one run's lines may be reckoned to cost before they are sorted and
// spilled), and the room the lines may take while being read during the boot.
#pragma once

#include <cstddef>

#include "cli/messages/failure.h"
#include "cli/settings/command_line.h"
#include "cli/memory/heap_policy.h"
#include "cli/io/input_files.h"

namespace tree01_sort {

// The smallest run budget. Each run costs, whatever its size, a file made, written and
// merged, and a run of the module, which allocates a few hundred KB of its own every time:
// below this, those costs outweigh the lines, which then save no memory worth having
// (the runtime alone takes about 15 MB). A budget of 0, or of a few bytes, means this.
inline constexpr std::size_t kSmallestRunBudget = 16u << 10;

// The run budget: SIZE from -S when given, but never more than half the heap limit, which
// leaves the collector room to spare on top of the estimate, so that no input of any size
// reaches the limit; and never less than the smallest budget above.
std::size_t choose_run_budget(const SpillSettings &spill, std::size_t heap_limit);

struct MemoryPlan {
    // Given by the caller before planning: --parallel, or kNoThreadLimit.
    unsigned thread_limit;
    HeapPlan heap;
    std::size_t run_budget;
    std::size_t read_ahead_room;  // what the lines may take while the runtime boots
};

// Plans the heap (heap_policy.h), fits it to the process's limits (boot_limits.h), and sizes
// the rest from it. `lines_as_bytes`: the module will take the lines held outside the heap,
// which then needs little to start with. Returns what stops the command.
Failure plan_memory(const SpillSettings &spill, const InputFile *inputs, int input_count,
                    bool lines_as_bytes, MemoryPlan &plan);

}  // namespace tree01_sort
