// Sorting the runs after the first one, each by the module's own load-time program, once the
// first run (the ordinary load) has shown that the input does not fit the run budget.
#pragma once

#include "cli/messages/failure.h"
#include "cli/runs/run_cutter.h"

namespace tree01_sort {

// Sorts one more run with the module; returns the failure that ended it.
using SortRun = Failure (*)(const void *context);

// Called after the first run's load completed. Closes each run as it ends (run_levels.h) and
// sorts every further run into its temporary file by `sort_run(context)`. Returns the failure
// that ended them.
Failure sort_remaining_runs(RunCutter &cutter, SortRun sort_run, const void *context);

}  // namespace tree01_sort
