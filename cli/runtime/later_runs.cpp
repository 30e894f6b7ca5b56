// See later_runs.h.
#include "cli/runtime/later_runs.h"

#include <ecl/ecl.h>
#include <gc/gc.h>

#include <cstring>

#include "cli/memory/heap_policy.h"
#include "cli/runs/run_levels.h"

namespace tree01_sort {

namespace {

// The stack below the caller's frame still holds what the finished run's frames left there,
// among it the address of the run's vector of lines, and the collector scans it as far down
// as its own frames reach: measured, the whole previous run stayed alive through the next
// one. A few frames' worth is cleared, at most half of what the stack has left.
constexpr std::size_t kClearedStack = 64u << 10;

__attribute__((noinline)) void clear_stack_below() {
    const cl_env_ptr env = ecl_process_env();
    char *here = static_cast<char *>(__builtin_frame_address(0));
    const std::size_t room =
        env->cs_limit != nullptr && here > env->cs_limit ? (here - env->cs_limit) / 2 : 0;
    const std::size_t bytes = room < kClearedStack ? room : kClearedStack;
    if (bytes == 0) return;
    char *area = static_cast<char *>(__builtin_alloca(bytes));
    std::memset(area, 0, bytes);
    // Keeps the stores, which the compiler would otherwise drop as dead.
    asm volatile("" : : "r"(area) : "memory");
}

}  // namespace

Failure sort_remaining_runs(RunCutter &cutter, SortRun sort_run, const void *context) {
    Failure failure = finish_run(cutter);
    if (failure.failed() || !start_next_run(cutter)) return failure;
    tune_collector_for_runs();
    do {
        // The previous run's lines are garbage now; collecting them before the next run fills
        // the heap keeps the two from ever being in memory together. Where the heap's free
        // space already holds a whole run (small budgets), the next run needs no growth and a
        // collection per run would only cost its time, a full mark each.
        if (GC_get_free_bytes() < cutter.budget) {
            clear_stack_below();
            GC_gcollect();
        }
        failure = sort_run(context);
        if (!failure.failed()) failure = finish_run(cutter);
    } while (!failure.failed() && start_next_run(cutter));
    return failure;
}

}  // namespace tree01_sort
