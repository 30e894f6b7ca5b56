// The command's standard input as Lisp sees it: a Gray character stream whose read-line hands
// out each line as a simple base string, one character per byte (codes 0-255, so that string
// order is byte order). A failure to read, and memory about to run out (the heap guard says
// the collector is near its limit), are signalled as the command's failure condition
// (failure_condition.h). The stream also offers the module its lines as
// bytes (base/command_contract.h) while only the command's code can reach them.
#pragma once

#include <ecl/ecl.h>

#include "cli/memory/heap_policy.h"
#include "cli/runs/boot_reading.h"
#include "cli/runs/run_cutter.h"
#include "cli/settings/run_settings.h"

namespace tree01_sort {

// What the stream reaches, kept by main for the whole run; nothing in it is a runtime object
// the collector would have to see.
struct LineInput {
    RunCutter *cutter;            // the runs it reads
    BootReading *reading;         // waited for before a line is handed out
    HeapPolicy *heap;             // asked before each line whether the heap can take it
    const RunSettings *settings;  // the thread limit the module asks for
};

// Defines the stream class and its read-line method; once, after the runtime is booted.
void define_line_input_stream();

// The stream reads what `input` says and keeps a pointer to it, which must outlive it.
cl_object make_line_input_stream(LineInput &input);

}  // namespace tree01_sort
