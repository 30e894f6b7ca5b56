// See run_merge.h. A run is read through the same line reader as the command's input, one
// reader per run, each with its own buffer, so the current line of every run stays in place
// while the others move on. The runs' current lines meet in a tournament tree ordered as
// unsigned bytes: each internal node holds the run that lost the match there, so the next
// line costs one match per level, on the path of the run that just moved. A line equal to
// the one just written (a copy of which is kept) is skipped. No runtime object is involved.
#include "cli/runs/run_merge.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/command_contract.h"
#include "cli/messages/diagnostics.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

namespace {

// Descriptors kept free for the output, the standard ones and the runtime's own.
constexpr rlim_t kSpareDescriptors = 16;

struct Cursor {
    LineSource *source;
    LineView line;
    std::uint64_t prefix;  // the line's first bytes, as tree01::prefix_at gives them
    bool ended;
};

struct Merge {
    InputFile *files;
    Cursor *cursors;
    int *losers;   // [0] the run whose line comes next; [1, count) the losers of the matches
    int *winners;  // work space for building the tree
    int count;
    unsigned char *last;  // the line written last
    std::size_t last_size, last_capacity;
    bool has_last;
    unsigned char terminator;           // of the lines read and written
    TemporaryDirectories *directories;  // where the runs merged on the way go
    Failure failure;                    // what went wrong, once something has
};

void fail(Merge &merge, const Failure &failure) {
    merge.failure = failure;
}

// Whether a's line comes before b's: by their prefixes, and where those agree, by the bytes
// after them. A line no longer than a prefix whose padded prefix equals another's is a
// prefix of it. A run that has ended comes after every line.
bool precedes(const Cursor &a, const Cursor &b) {
    if (a.ended || b.ended) return !a.ended && b.ended;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const std::size_t common = a.line.size < b.line.size ? a.line.size : b.line.size;
    constexpr std::size_t kAfter = tree01::kPrefixBytes;
    if (common > kAfter) {
        const int order =
            std::memcmp(a.line.bytes + kAfter, b.line.bytes + kAfter, common - kAfter);
        if (order != 0) return order < 0;
    }
    return a.line.size < b.line.size;
}

// Moves the cursor to its run's next line. Returns false on a failure.
bool advance(Merge &merge, Cursor &cursor) {
    Failure failure = no_failure();
    switch (read_next_line(*cursor.source, cursor.line, failure)) {
        case ReadResult::kLine:
            cursor.ended = false;
            cursor.prefix = tree01::prefix_at(cursor.line.bytes, cursor.line.size, 0);
            return true;
        case ReadResult::kEnd:
            cursor.ended = true;
            return true;
        default:
            // An open that failed is a run removed from under the command, or no descriptor
            // left; only the run cutter makes files, so no run file fails here.
            fail(merge, failure);
            return false;
    }
}

// Plays every match from the runs' first lines up.
void build_tree(Merge &merge) {
    const int count = merge.count;
    for (int i = 0; i < count; ++i) merge.winners[count + i] = i;
    for (int node = count - 1; node >= 1; --node) {
        const int left = merge.winners[2 * node], right = merge.winners[2 * node + 1];
        const bool left_wins = !precedes(merge.cursors[right], merge.cursors[left]);
        merge.winners[node] = left_wins ? left : right;
        merge.losers[node] = left_wins ? right : left;
    }
    merge.losers[0] = count == 1 ? 0 : merge.winners[1];
}

// After the run that came next has moved on: the matches on its way to the top again.
void replay(Merge &merge) {
    int winner = merge.losers[0];
    for (int node = (merge.count + winner) / 2; node >= 1; node /= 2) {
        const int loser = merge.losers[node];
        if (precedes(merge.cursors[loser], merge.cursors[winner])) {
            merge.losers[node] = winner;
            winner = loser;
        }
    }
    merge.losers[0] = winner;
}

bool is_last_written(const Merge &merge, const LineView &line) {
    return merge.has_last && line.size == merge.last_size &&
           (line.size == 0 || std::memcmp(line.bytes, merge.last, line.size) == 0);
}

bool keep_as_last(Merge &merge, const LineView &line) {
    if (line.size > merge.last_capacity) {
        void *grown = std::realloc(merge.last, line.size);
        if (grown == nullptr) {
            fail(merge, memory_failure());
            return false;
        }
        merge.last = static_cast<unsigned char *>(grown);
        merge.last_capacity = line.size;
    }
    if (line.size > 0) std::memcpy(merge.last, line.bytes, line.size);
    merge.last_size = line.size;
    merge.has_last = true;
    return true;
}

// A line still in its reader's buffer is followed there by its terminator, and goes out
// with it in one piece.
bool write_line(Merge &merge, ByteSink &sink, const Cursor &cursor) {
    const unsigned char newline = merge.terminator;
    const LineView &line = cursor.line;
    const unsigned char *buffer = cursor.source->buffer;
    const bool in_buffer = line.bytes >= buffer && line.bytes < buffer + kIoBufferSize;
    const bool written =
        in_buffer ? sink_write(sink, line.bytes, line.size + 1)
                  : sink_write(sink, line.bytes, line.size) && sink_write(sink, &newline, 1);
    if (written) return true;
    fail(merge, sink_failure(sink));
    return false;
}

bool merge_open_runs(Merge &merge, ByteSink &sink) {
    for (int i = 0; i < merge.count; ++i) {
        if (!advance(merge, merge.cursors[i])) return false;
    }
    build_tree(merge);
    merge.has_last = false;
    for (;;) {
        Cursor &next = merge.cursors[merge.losers[0]];
        if (next.ended) return true;
        if (!is_last_written(merge, next.line)) {
            if (!write_line(merge, sink, next) || !keep_as_last(merge, next.line)) return false;
        }
        if (!advance(merge, next)) return false;
        replay(merge);
    }
}

// A reader closes its run at the run's end; one left open by a failure is closed here.
// Standard input, an input given as "-", stays open.
void close_runs(Merge &merge, int count) {
    for (int i = 0; i < count; ++i) {
        LineSource &source = *merge.cursors[i].source;
        if (source.fd >= 0 && !merge.files[i].is_standard_input) close(source.fd);
        source.fd = -1;
    }
}

// Points a reader at each of `paths[0..count)` and opens them all, before the first line
// is read. On a failure, what was opened is closed again.
bool open_group(Merge &merge, const char **paths, int count) {
    merge.count = count;
    for (int i = 0; i < count; ++i) {
        // A run is never named "-"; an input the user gave as "-" is standard input.
        const bool standard_input = std::strcmp(paths[i], "-") == 0;
        merge.files[i] = InputFile{paths[i], standard_input, false, 0};
        LineSource &source = *merge.cursors[i].source;
        std::free(source.long_line);
        init_line_source(source, &merge.files[i], 1, BufferAllowance{}, merge.terminator);
    }
    for (int i = 0; i < count; ++i) {
        LineSource &source = *merge.cursors[i].source;
        source.fd = open_input(merge.files[i]);
        if (source.fd < 0) {
            fail(merge, file_failure(FailureKind::kOpen, paths[i], errno));
            close_runs(merge, i);
            return false;
        }
    }
    return true;
}

// Merges the group open_group opened into `sink`, closes its files and removes them.
bool merge_group(Merge &merge, const char **paths, int count, ByteSink &sink) {
    const bool ok = merge_open_runs(merge, sink);
    close_runs(merge, count);
    // After a failure the files are left to the cleanup on the way out, which is silent:
    // a run that was removed from under the command is news once, as the failure itself.
    if (ok) {
        for (int i = 0; i < count; ++i) remove_temporary_file(paths[i]);
    }
    return ok;
}

// Merges `paths[0..count)` into a new temporary file, whose name is `merged`.
bool merge_into_file(Merge &merge, const char **paths, int count, const char *&merged) {
    TemporaryFile file;
    merge.failure = create_temporary_file(*merge.directories, file);
    if (merge.failure.failed()) {
        // Where no descriptor was left for it, none is left for the inputs either: the
        // message then names the input that could not be opened, as sort's does.
        if (open_group(merge, paths, count)) close_runs(merge, count);
        return false;
    }
    if (!open_group(merge, paths, count)) {
        close(file.fd);
        merged = file.path;
        return false;
    }
    ByteSink *sink = static_cast<ByteSink *>(std::malloc(sizeof(ByteSink)));
    bool ok = sink != nullptr;
    if (!ok) {
        fail(merge, memory_failure());
        close_runs(merge, count);
    }
    if (ok) {
        init_byte_sink(*sink, file.fd);
        sink->name = file.path;
        ok = merge_group(merge, paths, count, *sink);
        if (ok && !sink_flush(*sink)) {
            fail(merge, sink_failure(*sink));
            ok = false;
        }
    }
    if (close(file.fd) != 0 && ok) {
        fail(merge, file_failure(FailureKind::kWrite, file.path, errno));
        ok = false;
    }
    std::free(sink);
    merged = file.path;
    return ok;
}

// Moves the `group` smallest of `paths[0..count)` to its end, so that a pass that cannot
// merge every run at once copies the least it can: of runs that grew by merging while the
// input was read, the big ones are left for the final merge.
void move_smallest_to_end(const char **paths, int count, int group) {
    off_t *sizes = static_cast<off_t *>(std::malloc(sizeof(off_t) * count));
    if (sizes == nullptr) return;
    for (int i = 0; i < count; ++i) {
        struct stat status;
        sizes[i] = stat(paths[i], &status) == 0 ? status.st_size : 0;
    }
    for (int end = count - 1; end >= count - group; --end) {
        int smallest = end;
        for (int i = 0; i < end; ++i) {
            if (sizes[i] < sizes[smallest]) smallest = i;
        }
        std::swap(paths[smallest], paths[end]);
        std::swap(sizes[smallest], sizes[end]);
    }
    std::free(sizes);
}

bool allocate(Merge &merge, int width) {
    merge.files = static_cast<InputFile *>(std::calloc(width, sizeof(InputFile)));
    merge.cursors = static_cast<Cursor *>(std::calloc(width, sizeof(Cursor)));
    merge.losers = static_cast<int *>(std::calloc(width, sizeof(int)));
    merge.winners =
        static_cast<int *>(std::calloc(2 * static_cast<std::size_t>(width), sizeof(int)));
    if (merge.files == nullptr || merge.cursors == nullptr || merge.losers == nullptr ||
        merge.winners == nullptr)
        return false;
    for (int i = 0; i < width; ++i) {
        merge.cursors[i].source = static_cast<LineSource *>(std::malloc(sizeof(LineSource)));
        if (merge.cursors[i].source == nullptr) return false;
        init_line_source(*merge.cursors[i].source, nullptr, 0, BufferAllowance{}, merge.terminator);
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
    std::free(merge.losers);
    std::free(merge.winners);
    std::free(merge.last);
}

}  // namespace

int merge_width(int batch_size) {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return batch_size;
    const rlim_t room =
        limit.rlim_cur > kSpareDescriptors + 2 ? limit.rlim_cur - kSpareDescriptors : 2;
    return static_cast<rlim_t>(batch_size) > room ? static_cast<int>(room) : batch_size;
}

Failure merge_runs(const char **paths, int count, int batch_size, unsigned char terminator,
                   TemporaryDirectories &directories, ByteSink &sink) {
    const int width = merge_width(batch_size);
    Merge merge{};
    merge.terminator = terminator;
    merge.directories = &directories;
    bool ok = allocate(merge, width);
    if (!ok) fail(merge, memory_failure());
    // While there are more runs than may be merged at once, the smallest runs are merged into
    // one new run: as many as leaves `width` runs, or `width` when more would be left. Only
    // the runs that have to be are copied before the final merge, and each as few times as
    // the width allows: of 21 runs, 16 at a time, 6 are copied once, where merging them all
    // in groups would copy all 21.
    while (ok && count > width) {
        const int group = count - width + 1 < width ? count - width + 1 : width;
        move_smallest_to_end(paths, count, group);
        const char *merged = nullptr;
        ok = merge_into_file(merge, paths + count - group, group, merged);
        count -= group;
        paths[count++] = merged;
    }
    if (ok) ok = open_group(merge, paths, count) && merge_group(merge, paths, count, sink);
    const Failure failure = ok ? no_failure() : merge.failure;
    release(merge, width);
    return failure;
}

Failure merge_into_run(const char **paths, int count, unsigned char terminator,
                       TemporaryDirectories &directories, const char *&merged) {
    Merge merge{};
    merge.terminator = terminator;
    merge.directories = &directories;
    bool ok = allocate(merge, count);
    if (!ok) fail(merge, memory_failure());
    merged = nullptr;
    if (ok) ok = merge_into_file(merge, paths, count, merged);
    const Failure failure = ok ? no_failure() : merge.failure;
    release(merge, count);
    return failure;
}

Failure merge_sorted_inputs(const InputFile *inputs, int count, int batch_size,
                            unsigned char terminator, TemporaryDirectories &directories,
                            ByteSink &sink) {
    const char **names = static_cast<const char **>(std::calloc(count, sizeof(const char *)));
    if (names == nullptr) return memory_failure();
    for (int i = 0; i < count; ++i) names[i] = inputs[i].name;
    const Failure failure = merge_runs(names, count, batch_size, terminator, directories, sink);
    std::free(names);
    return failure;
}

}  // namespace tree01_sort
