// Reading the input while the runtime boots, and the choice of how the module gets its
// lines. The boot takes tens of milliseconds during which the input would sit unread; a
// thread of the command's own reads the first run meanwhile (the inputs still opened one
// at a time, in their turn), calling nothing of the runtime. What it meets (the end, a
// failure) is found again where the lines are handed out, as if read then.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "cli/io/byte_io.h"
#include "cli/runs/run_cutter.h"

namespace tree01_sort {

// Whether the module may take the lines as bytes. TREE01_STRING_LINES set (to anything but
// an empty string) closes the route, so that benchmarks and tests can compare with the
// route where every line is a Lisp string; it also reads nothing ahead.
bool byte_route_open();

// The reading ahead, kept by main for the whole run (value-initialized: nothing started).
struct BootReading {
    RunCutter *cutter;      // whose first run is read; null until start_reading_ahead
    std::size_t room;       // what the held lines may take meanwhile
    BufferAllowance after;  // what they may take once the runtime has booted
    pthread_t reader;
    bool reading;   // the thread was started
    bool finished;  // and joined, or never to be
};

// Before the runtime boots. While reading ahead the held lines may grow to `room` bytes;
// reads nothing ahead when the route is closed, descriptors are scarce (the runtime needs
// one while loading the module) or a `thread_limit` of 1 allows one thread only.
void start_reading_ahead(BootReading &reading, RunCutter &cutter, std::size_t room,
                         unsigned thread_limit);

// After the runtime has booted, before a line is handed out: waits for the reading ahead,
// and gives the held lines back the allowance they had before it (as far as the heap leaves
// room, beside_heap.h).
void finish_reading_ahead(BootReading &reading);

// Whether no thread reads ahead any more.
bool reading_ahead_over(const BootReading &reading);

}  // namespace tree01_sort
