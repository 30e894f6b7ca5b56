// The one Lisp condition a failure of the command is signalled as once it has crossed into
// Lisp (a read of the input, a write of the output): COMMAND-FAILURE in the command's package,
// a subclass of error, so that the loaded code's handlers for error still catch it. Its slots
// are the fields of the Failure it carries, and its report is that failure's words
// (describe_failure), so code printing it sees the message the command reports. The glue's
// handler hands it back and the value is read out of it unchanged, to be reported in main.
#pragma once

#include <ecl/ecl.h>

#include "cli/messages/failure.h"

namespace tree01_sort {

// Defines the condition class; once, after the runtime is booted, before anything signals it.
void define_failure_condition();

// Signals `failure` as the condition above. Its names must outlive the report, as always.
[[noreturn]] void signal_failure(const Failure &failure);

// Whether `object` is such a condition and its slots hold a failure (loaded code may have
// made one, or changed its slots); if so, `failure` is set to it.
bool failure_carried_by(cl_object object, Failure &failure);

}  // namespace tree01_sort
