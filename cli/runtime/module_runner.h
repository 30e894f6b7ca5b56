// Running the module: load tree01.fas with the command's streams bound as the standard
// ones, and turn every way that can end into one failure.
#pragma once

#include "cli/messages/failure.h"
#include "cli/runtime/byte_output_stream.h"
#include "cli/runtime/line_input_stream.h"
#include "cli/runtime/module_file.h"

namespace tree01_sort {

// The report of a condition that is not the command's own (the loaded code's error, exhausted
// storage, stack overflow), folded to one line: the failure that ends the run points at it, so
// it is kept until that failure has been reported.
struct ConditionReport {
    unsigned char bytes[2048];
};

// The input stream reads what `input` says (the runs its cutter cuts); the output goes to
// `output`'s sink, or to each run's temporary file. Returns no failure when the load completed and
// the later runs were sorted; the command's failure that ended it (a read or write failure,
// exhausted memory); a condition's failure, pointing into `report`, when anything else signalled (a
// runtime error, exhausted storage or stack); or the status the loaded code gave ext:quit. What the
// sorter wrote last is left in the sink for the caller to flush once the failure is reported.
Failure run_module(const ModuleFile &module, LineInput &input, ByteOutput &output,
                   ConditionReport &report);

}  // namespace tree01_sort
