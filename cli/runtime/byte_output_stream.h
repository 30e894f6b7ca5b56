// The command's standard output as Lisp sees it: a native (non-Gray) character output stream
// whose operations are C functions writing one byte per character into a ByteSink. Being
// native, write-line reaches it with no generic dispatch at all.
#pragma once

#include <ecl/ecl.h>

#include "cli/io/byte_io.h"
#include "cli/io/held_lines.h"

namespace tree01_sort {

// The stream keeps a pointer to `sink`, which must outlive it. Output stays in the sink's
// buffer until the buffer fills or finish-output is called (force-output, which write-line
// and terpri call after every line, does not empty it); whoever ends the run flushes what
// is left with sink_flush. Lines end with `held`'s terminator, and the module may write
// `held`'s lines by their records (base/command_contract.h).
cl_object make_byte_output_stream(ByteSink &sink, const HeldLines &held);

// Whether `stream` is one made above.
bool is_byte_output_stream(cl_object stream);

}  // namespace tree01_sort
