// Closing each run the module has written, and merging runs as they accumulate, so that the
// temporary files alive at once stay few. Nothing here calls the runtime.
#pragma once

#include <cstddef>

#include "cli/messages/failure.h"
#include "cli/runs/run_cutter.h"

namespace tree01_sort {

// After the module has written the run that just ended: flushes and closes its file and,
// unless it was the last, merges the runs that fill a level. Returns the failure to write or
// merge.
Failure finish_run(RunCutter &cutter);

}  // namespace tree01_sort
