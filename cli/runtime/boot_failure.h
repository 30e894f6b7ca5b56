// Keeping a failed boot of the runtime to one line and status 2. When the runtime cannot
// finish booting (a file of its own library it cannot stat, an environment it cannot
// allocate), it writes a report of many lines with a backtrace and aborts. While it boots,
// standard error goes to a file in memory instead: an abort then condenses that report into
// the command's one line, and a boot that succeeds passes on whatever it wrote, unchanged.
#pragma once

#include "cli/messages/failure.h"

namespace tree01_sort {

// Just before the runtime boots. Under a descriptor limit too small to spare one for the
// real standard error, the boot is left unwatched.
void begin_watching_boot();

// Just after it has booted.
void end_watching_boot();

// As report_failure (cli/messages/failure.h), but to the real standard error while the boot
// is watched: for what reports from where the runtime gave up (the collector's abort hook).
// Returns the failure's exit status.
int report_failure_to_real_standard_error(const Failure &failure);

}  // namespace tree01_sort
