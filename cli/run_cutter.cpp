// See run_cutter.h. read_run_line runs inside the input stream's read-line method, so it may
// signal through the runtime; every object here is trivially destructible.
#include "cli/run_cutter.h"

#include <ecl/ecl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/temporary_files.h"

namespace tree01_sort {

namespace {

[[noreturn]] void signal_problem(const char *text) {
    FEerror("~A", 1, ecl_make_simple_base_string(text, -1));
}

bool keep_pending(RunCutter &cutter, const LineView &line) {
    // Never null, even for an empty line: the line's bytes are copied from it.
    if (cutter.pending == nullptr || line.size > cutter.pending_capacity) {
        const std::size_t capacity = line.size > 0 ? line.size : 1;
        void *grown = std::realloc(cutter.pending, capacity);
        if (grown == nullptr) return false;
        cutter.pending = static_cast<unsigned char *>(grown);
        cutter.pending_capacity = capacity;
    }
    if (line.size > 0) std::memcpy(cutter.pending, line.bytes, line.size);
    cutter.pending_size = line.size;
    cutter.pending_newline_missing = line.newline_missing;
    cutter.has_pending = true;
    return true;
}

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
// sorter writes its first line.
void end_run(RunCutter &cutter) {
    cutter.run_over = true;
    if (cutter.input_over && cutter.runs_started == 1) return;
    TemporaryFile file;
    char problem[2048];
    if (!create_temporary_file(file, problem, sizeof problem)) signal_problem(problem);
    if (!remember_run(cutter, file.path)) {
        close(file.fd);
        remove_temporary_file(file.path);
        signal_problem("memory exhausted");
    }
    init_byte_sink(*cutter.sink, file.fd);
    cutter.sink->name = file.path;
}

void count_line(RunCutter &cutter, const LineView &line) {
    const std::size_t cost = estimated_line_heap(line.size);
    cutter.estimate =
        cost > cutter.budget - cutter.estimate ? cutter.budget : cutter.estimate + cost;
}

}  // namespace

std::size_t choose_run_budget(const SpillSettings &spill, std::size_t heap_limit) {
    const std::size_t most = heap_limit / 2;
    const std::size_t budget =
        spill.buffer_size_given && spill.buffer_size < most ? spill.buffer_size : most;
    return budget > kSmallestRunBudget ? budget : kSmallestRunBudget;
}

void init_run_cutter(RunCutter &cutter, std::size_t budget, ByteSink &sink) {
    cutter = RunCutter{};
    cutter.budget = budget;
    cutter.runs_started = 1;
    cutter.sink = &sink;
}

ReadResult read_run_line(LineSource &source, LineView &line, int &error_number,
                         const char *&failed_name) {
    RunCutter *cutter = source.runs;
    if (cutter == nullptr) return read_next_line(source, line, error_number, failed_name);
    if (cutter->run_over) return ReadResult::kEnd;
    if (cutter->has_pending) {
        cutter->has_pending = false;
        line = LineView{cutter->pending, cutter->pending_size, cutter->pending_newline_missing};
        count_line(*cutter, line);
        return ReadResult::kLine;
    }
    const ReadResult result = read_next_line(source, line, error_number, failed_name);
    if (result == ReadResult::kEnd) {
        cutter->input_over = true;
        end_run(*cutter);
        return ReadResult::kEnd;
    }
    if (result != ReadResult::kLine) return result;
    if (cutter->estimate == 0 || cutter->estimate < cutter->budget) {
        count_line(*cutter, line);
        return ReadResult::kLine;
    }
    // The run is full, and this line begins the next one.
    if (!keep_pending(*cutter, line)) return ReadResult::kOutOfMemory;
    end_run(*cutter);
    return ReadResult::kEnd;
}

bool start_next_run(RunCutter &cutter) {
    // Loaded code that stopped reading before its stream ended has no further run.
    if (cutter.input_over || !cutter.run_over) return false;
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
    std::free(cutter.pending);
    std::free(cutter.run_paths);
    cutter = RunCutter{};
}

}  // namespace tree01_sort
