// Keeping a failed boot of the runtime to one line and status 2. When the runtime cannot
// finish booting (a file of its own library it cannot stat, an environment it cannot
// allocate), it writes a report of many lines with a backtrace and aborts. While it boots,
// standard error goes to a file in memory instead: an abort then condenses that report into
// the command's one line, and a boot that succeeds passes on whatever it wrote, unchanged.
#pragma once

namespace tree01_sort {

// Just before the runtime boots. Under a descriptor limit too small to spare one for the
// real standard error, the boot is left unwatched.
void begin_watching_boot();

// Just after it has booted.
void end_watching_boot();

// As report (cli/messages/diagnostics.h), but to the real standard error while the boot is
// watched: for what reports from where the runtime gave up (the collector's abort hook).
void report_to_real_standard_error(const char *text);

}  // namespace tree01_sort
