// Cutting an input too big for the memory budget into runs at line boundaries. The module's
// load-time sorter reads a run as if it were the whole input: the run's stream ends after
// the line that fills the budget. Each run's sorted lines go to a temporary file, except
// when the first run turns out to hold the whole input: those go straight to standard
// output, so an input that fits is sorted in one pass with no temporary file.
#pragma once

#include <cstddef>

#include "cli/byte_io.h"
#include "cli/command_line.h"

namespace tree01_sort {

// What one line is reckoned to cost in the Lisp heap while its run is held: the string, the
// set's node and index entry, and the collector's slack (measured: about 230 bytes for an
// 8-byte line, 260 for a 40-byte one, 700 for a 400-byte one).
inline constexpr std::size_t kHeapBytesPerLine = 224;
inline std::size_t estimated_line_heap(std::size_t length) {
    return kHeapBytesPerLine + length + length / 4;
}

// Once the input is known not to fit, runs are at most this big even under a bigger budget:
// the module sorts a small set faster per line (its tree and index stay nearer the cache,
// and each collection marks less), which outweighs merging more runs. 10M random 40-byte
// lines, one after another on a loaded machine: runs of 2 MiB 17 s, 4 MiB 14 s, 8 MiB 15 s,
// 16 MiB 19 s, 100 MiB 30 s.
inline constexpr std::size_t kQuickRunEstimate = 8u << 20;

struct RunCutter {
    std::size_t budget;        // a run ends with the line that brings its estimate to this
    std::size_t later_budget;  // the budget of the runs after the first
    std::size_t estimate;      // of the current run
    bool run_over;             // the current run's stream has ended
    bool input_over;           // and so has the whole input
    int runs_started;
    ByteSink *sink;  // where the current run's sorted lines go
    // The first line of the next run, read to find out whether the input goes on.
    unsigned char *pending;
    std::size_t pending_size, pending_capacity;
    bool pending_newline_missing, has_pending;
    // The temporary files of the runs written so far, in order.
    const char **run_paths;
    int run_count, run_capacity;
};

// The budget of a run: SIZE from -S when given, but never more than half the heap limit,
// which leaves the collector room to spare on top of the estimate, so that no input of any
// size reaches the limit.
std::size_t choose_run_budget(const SpillSettings &spill, std::size_t heap_limit);

// `inputs` tell, when they are all regular files, whether even the first run cannot hold
// the whole input; otherwise the first run may take the whole budget, so that an input that
// fits is sorted in one pass.
void init_run_cutter(RunCutter &cutter, std::size_t budget, const InputFile *inputs,
                     int input_count, ByteSink &sink);

// The next line of the current run, for the module's input stream; reads through
// `source`'s own input. At a run's end it points the sink at the run's temporary file,
// and signals an error through the runtime when that file cannot be made.
ReadResult read_run_line(LineSource &source, LineView &line, int &error_number,
                         const char *&failed_name);

// After a run's output has been flushed: whether another run follows, which is when the
// run's stream ended before the input did. If so, the sink is
// ready for it (on no descriptor until that run ends) and its stream reads on.
bool start_next_run(RunCutter &cutter);

// Closes the finished run's temporary file. Returns false, with `error_number` set, when
// the close reports a failed write.
bool finish_run_file(RunCutter &cutter, int &error_number);

void release_run_cutter(RunCutter &cutter);

}  // namespace tree01_sort
