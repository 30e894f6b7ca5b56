// -m: inputs that are each already in order are merged into standard output, every distinct
// line once, without being sorted again. Nothing of the runtime is needed for that, so it is
// never booted.
#pragma once

#include "cli/command_line.h"
#include "cli/input_files.h"

namespace tree01_sort {

// Returns the exit status: 0, or 2 once a failure has been reported.
int merge_inputs_to_standard_output(const SpillSettings &spill, const InputFile *inputs, int count);

}  // namespace tree01_sort
