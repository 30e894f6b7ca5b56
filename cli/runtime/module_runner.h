// Running the module: load tree01.fas with the command's streams bound as the standard
// ones, and turn every way that can end into an exit status.
#pragma once

#include "cli/io/byte_io.h"
#include "cli/runtime/module_file.h"
#include "cli/runs/run_cutter.h"

namespace tree01_sort {

// The input stream reads the runs `source` cuts; the output goes to `sink`, or to each
// run's temporary file. Returns 0 when the load completed and its output was written out; 2, having
// reported the failure, when anything signalled (a read or write failure, a runtime error,
// exhausted memory or stack); or the code passed to ext:quit if the loaded code quits. Output the
// sorter produced is flushed in every case.
int run_module(const ModuleFile &module, RunCutter &source, ByteSink &sink);

}  // namespace tree01_sort
