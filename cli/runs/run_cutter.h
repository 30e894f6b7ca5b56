// Cutting an input too big for the run budget into runs at line boundaries. The module's
// load-time sorter reads a run as if it were the whole input: the run's stream ends after
// the line that fills the budget. Each run's sorted lines go to a temporary file, except
// when the first run turns out to hold the whole input: those go straight to standard
// output, so an input that fits is sorted in one pass with no temporary file.
#pragma once

#include <cstddef>

#include "base/command_contract.h"
#include "cli/io/byte_io.h"
#include "cli/io/held_lines.h"
#include "cli/messages/failure.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

// What one line is reckoned to cost while its run is held, so that a run fits its budget.
//
// Held as bytes (the byte route): its bytes and terminator, and its record and offset.
inline std::size_t estimated_held_line(std::size_t length) {
    return length + 1 + kHeldLineOverhead;
}
//
// Handed out as a string (the route where the module reads line by line): everything the
// module allocates for it in the Lisp heap until the run has been written, garbage
// included, so that a run fits its budget without a collection. The string is one object, a
// 40-byte header and the bytes with a terminator, which the collector rounds up to 16 bytes
// and, past a few hundred bytes, to coarser size classes (a 400-byte line's takes about 500);
// past half a 4 KiB block it takes whole blocks. Beside the string, the module's
// reading-order vectors take 24 bytes a line, allocated anew each time they double (up to
// four times that in all when the count has just passed a power of two), and its sorting
// records a little more. Measured in runs just past a doubling: 175 bytes for an 8-byte
// line, 207 for a 40-byte one, 255 for a 100-byte one, 615 for a 400-byte one; in runs just
// before one, 46 bytes less. (Its bytes stay beside the heap only until the block they
// were read in has been handed out.)
inline constexpr std::size_t kHeapBytesBesideString = 112;
inline constexpr std::size_t kStringHeader = 41;
inline constexpr std::size_t kLargeObject = 2048, kHeapBlock = 4096;
inline std::size_t estimated_line_heap(std::size_t length) {
    const std::size_t object = kStringHeader + length;
    const std::size_t rounded = object > kLargeObject
                                    ? (object + kHeapBlock - 1) / kHeapBlock * kHeapBlock
                                    : (object + object / 4 + 15) / 16 * 16;
    return kHeapBytesBesideString + rounded;
}

// How many runs of each level have been written (run_levels.h): a run the module wrote is of
// level 0, and the merge of a batch of runs of level L is a run of level L + 1.
inline constexpr int kRunLevels = 64;
struct RunLevels {
    int batch_size;  // how many runs are merged at once while runs are still being written
    int runs_at_level[kRunLevels];
};

// A run's lines are the first lines held (held_lines.h): those handed out so far, or, once
// the module has taken them as bytes, up to the line that filled the budget.
struct RunCutter {
    std::size_t budget;    // a run ends with the line that brings its estimate to this
    std::size_t estimate;  // of the current run
    std::size_t handed;    // lines held that the module has been handed in this run
    std::size_t lines;     // lines in the current run
    bool run_over;         // the current run's stream has ended
    bool input_over;       // and so has the whole input
    int runs_started;
    HeldLines *held;
    ByteSink *sink;                     // where the current run's sorted lines go
    TemporaryDirectories *directories;  // where the runs' files go
    // The temporary files of the runs written so far, in order.
    const char **run_paths;
    int run_count, run_capacity;
    RunLevels levels;
};

// Every run may take the whole budget: the first, so that an input that fits is sorted in one
// pass, and the others because the module sorts a big run no slower per line than a small
// one, and fewer runs merge faster.
// Runs are merged `batch_size` at a time while more are being written (--batch-size). Their
// files go to `directories`.
void init_run_cutter(RunCutter &cutter, std::size_t budget, int batch_size, HeldLines &held,
                     ByteSink &sink, TemporaryDirectories &directories);

// The next line of the current run, for the module's input stream, reading on as needed.
// At a run's end it points the sink at the run's temporary file; when that file cannot be
// made, returns kRunFileFailed. On every result but kLine and kEnd, `failure` says what
// failed.
ReadResult read_run_line(RunCutter &cutter, LineView &line, Failure &failure);

// Reads the rest of the current run and hands all of it over in `lines`: for the module to
// sort as bytes. Ends the run as read_run_line does. On a failure to read, returns it as
// read_run_line would, having handed over nothing.
ReadResult take_run(RunCutter &cutter, Tree01HeldLines &lines, Failure &failure);

// Reads ahead, before the runtime boots, what take_run will want of the first run: until
// the lines held would fill the budget, the input ends, or reading fails (which is then
// found again in its turn). Calls nothing of the runtime.
void read_first_run_ahead(RunCutter &cutter);

// After a run's output has been flushed: whether another run follows, which is when the
// run's stream ended before the input did. If so, the sink is
// ready for it (on no descriptor until that run ends) and its stream reads on.
bool start_next_run(RunCutter &cutter);

// Closes the finished run's temporary file. Returns false, with `error_number` set, when
// the close reports a failed write.
bool finish_run_file(RunCutter &cutter, int &error_number);

void release_run_cutter(RunCutter &cutter);

}  // namespace tree01_sort
