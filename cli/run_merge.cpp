// See run_merge.h. A run is read through the same line reader as the command's input, one
// reader per run, each with its own buffer, so the current line of every run stays in place
// while the others move on. The runs' current lines sit in a binary heap ordered as
// unsigned bytes; a line equal to the one just written is skipped in every run that holds it.
// No runtime object is involved.
#include "cli/run_merge.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/diagnostics.h"
#include "cli/temporary_files.h"

namespace tree01_sort {

namespace {

// Descriptors kept free for the output, the standard ones and the runtime's own.
constexpr rlim_t kSpareDescriptors = 16;

struct Cursor {
    LineSource *source;
    LineView line;
};

struct Merge {
    InputFile *files;
    Cursor *cursors;
    int *heap;  // indices of cursors with a current line
    int heap_size;
};

bool precedes(const LineView &a, const LineView &b) {
    const std::size_t common = a.size < b.size ? a.size : b.size;
    const int order = common == 0 ? 0 : std::memcmp(a.bytes, b.bytes, common);
    return order < 0 || (order == 0 && a.size < b.size);
}

bool same_line(const LineView &a, const LineView &b) {
    return a.size == b.size && (a.size == 0 || std::memcmp(a.bytes, b.bytes, a.size) == 0);
}

const LineView &line_at(const Merge &merge, int slot) {
    return merge.cursors[merge.heap[slot]].line;
}

void sift_down(Merge &merge, int slot) {
    for (;;) {
        const int left = 2 * slot + 1;
        if (left >= merge.heap_size) return;
        int least = left;
        if (left + 1 < merge.heap_size && precedes(line_at(merge, left + 1), line_at(merge, left)))
            least = left + 1;
        if (!precedes(line_at(merge, least), line_at(merge, slot))) return;
        const int moved = merge.heap[slot];
        merge.heap[slot] = merge.heap[least];
        merge.heap[least] = moved;
        slot = least;
    }
}

void sift_up(Merge &merge, int slot) {
    while (slot > 0) {
        const int parent = (slot - 1) / 2;
        if (!precedes(line_at(merge, slot), line_at(merge, parent))) return;
        const int moved = merge.heap[slot];
        merge.heap[slot] = merge.heap[parent];
        merge.heap[parent] = moved;
        slot = parent;
    }
}

void report_problem(const char *what, const char *name, int error_number) {
    char line[2048];
    describe_file_failure(line, sizeof line, what, name, error_number);
    report(line);
}

// Moves the cursor to its run's next line. Returns false on a failure, reported here;
// `ended` says whether the run has no line left.
bool advance(Cursor &cursor, bool &ended) {
    int error_number = 0;
    const char *failed_name = nullptr;
    switch (read_next_line(*cursor.source, cursor.line, error_number, failed_name)) {
        case ReadResult::kLine:
            ended = false;
            return true;
        case ReadResult::kEnd:
            ended = true;
            return true;
        case ReadResult::kOutOfMemory:
            report("memory exhausted");
            return false;
        case ReadResult::kOpenFailed:
            report_problem("cannot read", failed_name, error_number);
            return false;
        case ReadResult::kReadFailed:
            break;
    }
    report_problem("read failed", failed_name, error_number);
    return false;
}

// Moves the run at the top of the heap on, dropping it from the heap when it has ended.
bool advance_top(Merge &merge) {
    bool ended = false;
    if (!advance(merge.cursors[merge.heap[0]], ended)) return false;
    if (ended) merge.heap[0] = merge.heap[--merge.heap_size];
    sift_down(merge, 0);
    return true;
}

bool write_line(ByteSink &sink, const LineView &line) {
    static const unsigned char newline = '\n';
    if (sink_write(sink, line.bytes, line.size) && sink_write(sink, &newline, 1)) return true;
    char text[2048];
    describe_sink_failure(text, sizeof text, sink);
    report(text);
    return false;
}

bool merge_open_runs(Merge &merge, int count, ByteSink &sink) {
    merge.heap_size = 0;
    for (int i = 0; i < count; ++i) {
        bool ended = false;
        if (!advance(merge.cursors[i], ended)) return false;
        if (!ended) merge.heap[merge.heap_size++] = i;
    }
    for (int slot = merge.heap_size / 2; slot-- > 0;) sift_down(merge, slot);
    while (merge.heap_size > 0) {
        Cursor &least = merge.cursors[merge.heap[0]];
        if (!write_line(sink, least.line)) return false;
        // The written line stays valid while the other runs move past their copies of it.
        const int written = merge.heap[0];
        merge.heap[0] = merge.heap[--merge.heap_size];
        sift_down(merge, 0);
        while (merge.heap_size > 0 && same_line(line_at(merge, 0), least.line)) {
            if (!advance_top(merge)) return false;
        }
        bool ended = false;
        if (!advance(least, ended)) return false;
        if (!ended) {
            merge.heap[merge.heap_size] = written;
            sift_up(merge, merge.heap_size++);
        }
    }
    return true;
}

// A reader closes its run at the run's end; one left open by a failure is closed here.
void close_runs(Merge &merge, int count) {
    for (int i = 0; i < count; ++i) {
        LineSource &source = *merge.cursors[i].source;
        if (source.fd >= 0) close(source.fd);
        source.fd = -1;
    }
}

// Merges `paths[0..count)` into `sink` and removes them. Each reader opens its run when it
// first reads.
bool merge_group(Merge &merge, const char **paths, int count, ByteSink &sink) {
    for (int i = 0; i < count; ++i) {
        merge.files[i] = InputFile{paths[i], false, false, 0};
        std::free(merge.cursors[i].source->long_line);
        init_line_source(*merge.cursors[i].source, &merge.files[i], 1, nullptr);
    }
    const bool ok = merge_open_runs(merge, count, sink);
    close_runs(merge, count);
    for (int i = 0; i < count; ++i) remove_temporary_file(paths[i]);
    return ok;
}

// Merges the first `count` paths into a new temporary file, whose name replaces them.
bool merge_into_file(Merge &merge, const char **paths, int count, const char *&merged) {
    TemporaryFile file;
    char problem[2048];
    if (!create_temporary_file(file, problem, sizeof problem)) {
        report(problem);
        return false;
    }
    ByteSink *sink = static_cast<ByteSink *>(std::malloc(sizeof(ByteSink)));
    bool ok = sink != nullptr;
    if (!ok) report("memory exhausted");
    if (ok) {
        init_byte_sink(*sink, file.fd);
        sink->name = file.path;
        ok = merge_group(merge, paths, count, *sink);
        if (ok && !sink_flush(*sink)) {
            char line[2048];
            describe_sink_failure(line, sizeof line, *sink);
            report(line);
            ok = false;
        }
    }
    if (close(file.fd) != 0 && ok) {
        report_problem("write failed", file.path, errno);
        ok = false;
    }
    std::free(sink);
    merged = file.path;
    return ok;
}

// What the descriptor limit allows, at least two.
int usable_batch_size(int requested) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return requested;
    const rlim_t room =
        limit.rlim_cur > kSpareDescriptors + 2 ? limit.rlim_cur - kSpareDescriptors : 2;
    return static_cast<rlim_t>(requested) > room ? static_cast<int>(room) : requested;
}

bool allocate(Merge &merge, int width) {
    merge.files = static_cast<InputFile *>(std::calloc(width, sizeof(InputFile)));
    merge.cursors = static_cast<Cursor *>(std::calloc(width, sizeof(Cursor)));
    merge.heap = static_cast<int *>(std::calloc(width, sizeof(int)));
    if (merge.files == nullptr || merge.cursors == nullptr || merge.heap == nullptr) return false;
    for (int i = 0; i < width; ++i) {
        merge.cursors[i].source = static_cast<LineSource *>(std::malloc(sizeof(LineSource)));
        if (merge.cursors[i].source == nullptr) return false;
        init_line_source(*merge.cursors[i].source, nullptr, 0, nullptr);
    }
    return true;
}

void release(Merge &merge, int width) {
    for (int i = 0; merge.cursors != nullptr && i < width; ++i) {
        LineSource *source = merge.cursors[i].source;
        if (source == nullptr) continue;
        std::free(source->long_line);
        std::free(source);
    }
    std::free(merge.files);
    std::free(merge.cursors);
    std::free(merge.heap);
}

}  // namespace

bool merge_runs(const char **paths, int count, int batch_size, ByteSink &sink) {
    const int width = usable_batch_size(batch_size);
    Merge merge{};
    bool ok = allocate(merge, width);
    if (!ok) report("memory exhausted");
    // Each pass merges the runs in groups into fewer, longer ones, in place, until one
    // group is left, which goes to the sink. Every line is copied about log(count) /
    // log(width) times.
    while (ok && count > width) {
        int kept = 0;
        for (int begin = 0; ok && begin < count; begin += width) {
            const int group = count - begin < width ? count - begin : width;
            const char *merged = paths[begin];
            if (group > 1) ok = merge_into_file(merge, paths + begin, group, merged);
            paths[kept++] = merged;
        }
        count = kept;
    }
    if (ok) ok = merge_group(merge, paths, count, sink);
    release(merge, width);
    return ok;
}

}  // namespace tree01_sort
