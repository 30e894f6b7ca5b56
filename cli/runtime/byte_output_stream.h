// The command's standard output as Lisp sees it: a native (non-Gray) character output stream
// whose operations are C functions writing one byte per character into a ByteSink. Being
// native, write-line reaches it with no generic dispatch at all.
#pragma once

#include <ecl/ecl.h>

#include "cli/io/byte_io.h"
#include "cli/io/held_lines.h"
#include "cli/settings/run_settings.h"

namespace tree01_sort {

// What the stream reaches, kept by main for the whole run. The settings outlive the held
// lines, which are released while code run at the runtime's shutdown may still write.
struct ByteOutput {
    ByteSink *sink;
    const HeldLines *held;        // the lines the module may write by their records
    const RunSettings *settings;  // the terminator that ends every line, the thread limit
};

// The stream keeps a pointer to `output`, which must outlive it. Output stays in the sink's
// buffer until the buffer fills or finish-output is called (force-output, which write-line
// and terpri call after every line, does not empty it); whoever ends the run flushes what
// is left with sink_flush. Lines end with the settings' terminator, and the module may write
// the held lines by their records (base/command_contract.h).
cl_object make_byte_output_stream(ByteOutput &output);

// Whether `stream` is one made above.
bool is_byte_output_stream(cl_object stream);

// The settings of a stream made above; null for any other object.
const RunSettings *byte_output_settings(cl_object stream);

}  // namespace tree01_sort
