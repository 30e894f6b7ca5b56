// The command's standard input as Lisp sees it: a Gray character stream whose read-line hands
// out each line as a simple base string, one character per byte (codes 0-255, so that string
// order is byte order). Reading stops with "memory exhausted" once the heap guard says the
// collector is about to run out of room.
#pragma once

#include <ecl/ecl.h>

#include "cli/byte_io.h"

namespace tree01_sort {

// Defines the stream class and its read-line method; once, after the runtime is booted.
void define_line_input_stream();

// The stream keeps a pointer to `source`, which must outlive it.
cl_object make_line_input_stream(LineSource &source);

}  // namespace tree01_sort
