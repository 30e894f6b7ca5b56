// The command's standard streams: Gray character streams in which every byte is one
// character (codes 0-255, so string order is byte order), reading a line per call from a
// LineSource and writing through a ByteSink. Kept apart so that it can be replaced by a
// faster implementation without touching the rest of the command.
#pragma once

#include <ecl/ecl.h>

#include "cli/byte_io.h"

namespace tree01_sort {

// Defines the stream classes; once, after the runtime is booted.
void define_byte_streams();

// The streams keep pointers to `source` and `sink`, which must outlive them. Output stays in
// the sink's buffer until the buffer fills or the stream is forced or finished; whoever
// ends the run flushes what is left with sink_flush.
cl_object make_byte_line_input(LineSource &source);
cl_object make_byte_line_output(ByteSink &sink);

}  // namespace tree01_sort
