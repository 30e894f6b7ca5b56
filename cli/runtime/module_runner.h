// Running the module: load tree01.fas with the command's streams bound as the standard
// ones, and turn every way that can end into an exit status.
#pragma once

#include "cli/runtime/byte_output_stream.h"
#include "cli/runtime/line_input_stream.h"
#include "cli/runtime/module_file.h"

namespace tree01_sort {

// The input stream reads what `input` says (the runs its cutter cuts); the output goes to
// `output`'s sink, or to each run's temporary file. Returns 0 when the load completed and its
// output was written out; 2, having reported the failure, when anything signalled (a read or write
// failure, a runtime error, exhausted memory or stack); or the code passed to ext:quit if the
// loaded code quits. Output the sorter produced is flushed in every case.
int run_module(const ModuleFile &module, LineInput &input, ByteOutput &output);

}  // namespace tree01_sort
