// See run_cutter.h. Nothing here calls the runtime: failures are returned to the input
// stream, which signals them; every object here is trivially destructible.
#include "cli/runs/run_cutter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "base/command_contract.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

namespace {

bool remember_run(RunCutter &cutter, const char *path) {
    if (cutter.run_count == cutter.run_capacity) {
        const int capacity = cutter.run_capacity == 0 ? 64 : cutter.run_capacity * 2;
        void *grown = std::realloc(cutter.run_paths, sizeof(const char *) * capacity);
        if (grown == nullptr) return false;
        cutter.run_paths = static_cast<const char **>(grown);
        cutter.run_capacity = capacity;
    }
    cutter.run_paths[cutter.run_count++] = path;
    return true;
}

// The run's stream ends here. Its sorted lines stay on standard output only when this first
// run is the whole input; otherwise they need a file of their own, made now, before the
// sorter writes its first line. Returns the failure when it cannot.
Failure end_run(RunCutter &cutter) {
    cutter.run_over = true;
    if (cutter.input_over && cutter.runs_started == 1) return no_failure();
    TemporaryFile file;
    const Failure failure = create_temporary_file(*cutter.directories, file);
    if (failure.failed()) return failure;
    if (!remember_run(cutter, file.path)) {
        close(file.fd);
        remove_temporary_file(file.path);
        return memory_failure();
    }
    init_byte_sink(*cutter.sink, file.fd);
    cutter.sink->name = file.path;
    return no_failure();
}

ReadResult run_file_failure(const Failure &met, Failure &failure) {
    failure = met;
    return ReadResult::kRunFileFailed;
}

// A run ends well before the most offset a line's record holds.
constexpr std::size_t kMostRunBytes = (tree01::held_key::kMostOffset + 1) / 2;

// Whether the current run holds as much as it may: never before its first line.
bool run_full(const RunCutter &cutter) {
    return cutter.lines > 0 &&
           (cutter.estimate >= cutter.budget || cutter.held->split >= kMostRunBytes);
}

void count(RunCutter &cutter, std::size_t cost) {
    cutter.estimate =
        cost > cutter.budget - cutter.estimate ? cutter.budget : cutter.estimate + cost;
    ++cutter.lines;
}

// Reads until a line beyond the first `needed` ones is held, or the input has ended.
// Returns false on a failure to read.
bool hold_beyond(HeldLines &held, std::size_t needed) {
    while (held.count <= needed) {
        if (!read_more(held)) return !held.failure.failed();
    }
    return true;
}

ReadResult held_failure(const HeldLines &held, Failure &failure) {
    failure = held.failure;
    return read_result_of(held.failure);
}

// The current run has all its lines; the input goes on if a line after them is held, has
// begun, or can be read. Returns kEnd, or the failure that stopped it.
ReadResult close_run(RunCutter &cutter, std::size_t last, Failure &failure) {
    HeldLines &held = *cutter.held;
    if (held.filled == held.split && !hold_beyond(held, last)) return held_failure(held, failure);
    cutter.input_over = held.count <= last && held.filled == held.split;
    const Failure ended = end_run(cutter);
    if (ended.failed()) return run_file_failure(ended, failure);
    return ReadResult::kEnd;
}

}  // namespace

void init_run_cutter(RunCutter &cutter, std::size_t budget, int batch_size, HeldLines &held,
                     ByteSink &sink, TemporaryDirectories &directories) {
    cutter = RunCutter{};
    cutter.budget = budget;
    cutter.levels.batch_size = batch_size;
    cutter.runs_started = 1;
    cutter.held = &held;
    cutter.sink = &sink;
    cutter.directories = &directories;
}

ReadResult read_run_line(RunCutter &cutter, LineView &line, Failure &failure) {
    if (cutter.run_over) return ReadResult::kEnd;
    HeldLines &held = *cutter.held;
    if (run_full(cutter)) return close_run(cutter, cutter.handed, failure);
    // Lines handed out as strings are copied: the buffer keeps none of them longer than the
    // block it read them in.
    if (cutter.handed == held.count) {
        drop_held_lines(held, cutter.handed);
        cutter.handed = 0;
    }
    if (!hold_beyond(held, cutter.handed)) return held_failure(held, failure);
    if (cutter.handed == held.count) {
        cutter.input_over = true;
        const Failure ended = end_run(cutter);
        if (ended.failed()) return run_file_failure(ended, failure);
        return ReadResult::kEnd;
    }
    line = held_line(held, cutter.handed++);
    count(cutter, estimated_line_heap(line.size));
    return ReadResult::kLine;
}

ReadResult take_run(RunCutter &cutter, Tree01HeldLines &lines, Failure &failure) {
    HeldLines &held = *cutter.held;
    const std::size_t first = cutter.handed;
    std::size_t end = first;
    if (!cutter.run_over) {
        for (;;) {
            for (; end < held.count && !run_full(cutter); ++end)
                count(cutter, estimated_held_line(held_length(held, end)));
            if (run_full(cutter) || !read_more(held)) break;
        }
        // A line too long to be held beside the run's lines starts the next run, which
        // holds nothing else when it goes on reading it.
        if (held.failure.kind == FailureKind::kMemory && cutter.lines > 0)
            held.failure = no_failure();
        else if (held.failure.failed() && !run_full(cutter))
            return held_failure(held, failure);
        const ReadResult closed = close_run(cutter, end, failure);
        if (closed != ReadResult::kEnd) return closed;
    }
    cutter.handed = end;
    lines = Tree01HeldLines{
        held.bytes.base, reinterpret_cast<tree01::HeldKey *>(held.keys.base) + first, end - first,
        reinterpret_cast<const std::uint64_t *>(held.long_lines.base), held.count_long};
    return ReadResult::kLine;
}

void read_first_run_ahead(RunCutter &cutter) {
    HeldLines &held = *cutter.held;
    while (held.filled + held.count * kHeldLineOverhead < cutter.budget && read_more(held)) {
    }
}

bool start_next_run(RunCutter &cutter) {
    // Loaded code that stopped reading before its stream ended has no further run.
    if (cutter.input_over || !cutter.run_over) return false;
    drop_held_lines(*cutter.held, cutter.handed);
    cutter.handed = 0;
    cutter.lines = 0;
    cutter.run_over = false;
    cutter.estimate = 0;
    ++cutter.runs_started;
    init_byte_sink(*cutter.sink, -1);
    return true;
}

bool finish_run_file(RunCutter &cutter, int &error_number) {
    ByteSink &sink = *cutter.sink;
    if (sink.name == nullptr) return true;
    const int fd = sink.fd;
    sink.fd = -1;
    if (close(fd) != 0) {
        error_number = errno;
        return false;
    }
    return true;
}

void release_run_cutter(RunCutter &cutter) {
    std::free(cutter.run_paths);
    cutter = RunCutter{};
}

}  // namespace tree01_sort
