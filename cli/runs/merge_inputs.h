// -m: inputs that are each already in order are merged into the output, every distinct
// line once, without being sorted again. Nothing of the runtime is needed for that, so it is
// never booted.
#pragma once

#include "cli/io/byte_io.h"
#include "cli/settings/command_line.h"
#include "cli/io/input_files.h"
#include "cli/messages/failure.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

// Merges into `sink`, every line ended by `terminator`, writing to `output_fd` (-1 for standard
// output), and flushes it, with its temporary files in `directories` (temporary_files.h). An
// input that is the output file itself is read from a copy. Returns the failure; the temporary
// files it names are left for the caller to remove once it has been reported.
Failure merge_inputs(const SpillSettings &spill, unsigned char terminator,
                     TemporaryDirectories &directories, const InputFile *inputs, int count,
                     int output_fd, ByteSink &sink);

}  // namespace tree01_sort
