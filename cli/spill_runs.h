// Sorting the runs after the first one, each by the module's own load-time program, once the
// first run (the ordinary load) has shown that the input does not fit the memory budget; and
// merging runs as they accumulate, so that the temporary files alive at once stay few.
#pragma once

#include <ecl/ecl.h>

#include "cli/module_file.h"
#include "cli/run_cutter.h"

namespace tree01_sort {

// How many runs are merged at once while runs are still being written (--batch-size).
void set_run_batch_size(int batch_size);

// Called after the first run's load completed. Sorts every further run into its temporary
// file by running the loaded module's entry again (a module given as Lisp source is loaded
// again) with `input` and `output` bound as the standard streams. Returns nil, or the text
// of the failure that ended it.
cl_object sort_remaining_runs(const ModuleFile &module, RunCutter &cutter, cl_object input,
                              cl_object output);

}  // namespace tree01_sort
