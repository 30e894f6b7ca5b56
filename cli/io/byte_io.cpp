// See byte_io.h.
#include "cli/io/byte_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tree01_sort {

namespace {

// A line that once needed a big buffer should not keep it for the rest of the run.
constexpr std::size_t kKeptLongLineCapacity = 1024 * 1024;

// Collects the parts of a line that spans buffer refills. With 60 bytes held, a capacity of 64 and
// 100 more to add, 160 are needed: doubling gives 256, and if that is not allowed exactly 160 is
// tried. On failure the bytes already held stay intact, since realloc leaves the old block alone.
// The early return for size 0 also avoids a memcpy to a null long_line.
bool append_long_line(LineSource &source, const unsigned char *bytes, std::size_t size) {
    if (size == 0) return true;
    if (source.long_size + size > source.long_capacity) {
        const std::size_t needed = source.long_size + size;
        std::size_t capacity = source.long_capacity == 0 ? kIoBufferSize : source.long_capacity;
        while (capacity < needed) capacity *= 2;
        // Near the allowance, exactly what is needed rather than twice as much.
        if (!allows(source.may_buffer, capacity)) {
            capacity = needed;
            if (!allows(source.may_buffer, capacity)) return false;
        }
        void *grown = std::realloc(source.long_line, capacity);
        if (grown == nullptr) return false;
        source.long_line = static_cast<unsigned char *>(grown);
        source.long_capacity = capacity;
    }
    std::memcpy(source.long_line + source.long_size, bytes, size);
    source.long_size += size;
    return true;
}

// Ends the life of the previous long line. A block of up to 1 MiB is kept for reuse; a larger one
// is freed, and pointer and capacity are cleared together so that the next append starts afresh.
void forget_long_line(LineSource &source) {
    source.long_size = 0;
    if (source.long_capacity > kKeptLongLineCapacity) {
        std::free(source.long_line);
        source.long_line = nullptr;
        source.long_capacity = 0;
    }
}

bool open_current_input(LineSource &source) {
    source.fd = open_input(source.inputs[source.current]);
    return source.fd >= 0;
}

// Refills the buffer from the current input. Returns the byte count, 0 at its end, or -1.
ssize_t refill(LineSource &source) {
    // Loops only when a signal interrupts the read. At the end of input or on an error begin and
    // end are left alone, so the caller must have emptied the range beforehand.
    for (;;) {
        const ssize_t got = read(source.fd, source.buffer, sizeof source.buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got > 0) {
            source.begin = 0;
            source.end = static_cast<std::size_t>(got);
        }
        return got;
    }
}

// Setting fd to -1 is what makes read_next_line open the next input. The index moves last, because
// the entry is still needed to decide about closing.
void finish_current_input(LineSource &source) {
    if (!source.inputs[source.current].is_standard_input) close(source.fd);
    source.fd = -1;
    ++source.current;
}

}  // namespace

// No input is opened here: fd -1 and an empty range make the first read_next_line open one. The
// inputs array is not copied and must outlive the source.
void init_line_source(LineSource &source, const InputFile *inputs, int input_count,
                      BufferAllowance may_buffer, unsigned char terminator) {
    source.terminator = terminator;
    source.inputs = inputs;
    source.input_count = input_count;
    source.current = 0;
    source.fd = -1;
    source.may_buffer = may_buffer;
    source.begin = source.end = 0;
    source.long_line = nullptr;
    source.long_size = source.long_capacity = 0;
}

ReadResult read_result_of(const Failure &failure) {
    switch (failure.kind) {
        case FailureKind::kNone:
            return ReadResult::kLine;
        case FailureKind::kOpen:
            return ReadResult::kOpenFailed;
        case FailureKind::kRead:
            return ReadResult::kReadFailed;
        default:
            return ReadResult::kOutOfMemory;
    }
}

// Returns a view into the read buffer or into long_line, valid only until the next call, which may
// overwrite or free either. With 'ab', a terminator and 'cd' buffered, the first call returns 'ab'
// in place; the second moves 'cd' to long_line, refills, and goes on looking for its end.
ReadResult read_next_line(LineSource &source, LineView &line, Failure &failure) {
    forget_long_line(source);
    while (source.current < source.input_count) {
        unsigned char *start = source.buffer + source.begin;
        const std::size_t available = source.end - source.begin;
        void *newline = std::memchr(start, source.terminator, available);
        if (newline != nullptr) {
            const std::size_t length = static_cast<unsigned char *>(newline) - start;
            // Steps over the terminator too, so an empty line still moves the position by one.
            source.begin += length + 1;
            // Nothing saved means the whole line lies in this buffer and needs no copy. Otherwise
            // its tail joins the saved part, and that tail may be empty when the terminator is the
            // first byte after a refill.
            if (source.long_size == 0) {
                line = LineView{start, length, false};
            } else {
                if (!append_long_line(source, start, length)) {
                    failure = memory_failure();
                    return ReadResult::kOutOfMemory;
                }
                line = LineView{source.long_line, source.long_size, false};
            }
            return ReadResult::kLine;
        }
        // The unfinished tail must be saved before refill overwrites the buffer.
        if (!append_long_line(source, start, available)) {
            failure = memory_failure();
            return ReadResult::kOutOfMemory;
        }
        // Marks the tail as consumed; if the refill then finds the end of the input, the next
        // round would otherwise append the same bytes again.
        source.begin = source.end = 0;
        if (source.fd < 0 && !open_current_input(source)) {
            failure = file_failure(FailureKind::kOpen, source.inputs[source.current].name, errno);
            return ReadResult::kOpenFailed;
        }
        const ssize_t got = refill(source);
        if (got < 0) {
            failure = file_failure(FailureKind::kRead, source.inputs[source.current].name, errno);
            return ReadResult::kReadFailed;
        }
        if (got == 0) {
            // Moving on before returning lets the next call start with the following input. A last
            // line without a terminator is returned by itself, with the third field true, and is
            // not joined to the next file; an empty file gives no line.
            finish_current_input(source);
            if (source.long_size > 0) {
                line = LineView{source.long_line, source.long_size, true};
                return ReadResult::kLine;
            }
        }
    }
    return ReadResult::kEnd;
}

void init_byte_sink(ByteSink &sink, int fd) {
    sink.fd = fd;
    sink.error_number = 0;
    sink.name = nullptr;
    sink.truncate_first = false;
    sink.used = 0;
}

void init_output_file_sink(ByteSink &sink, int fd, const char *name, bool truncate_first) {
    init_byte_sink(sink, fd);
    sink.name = name;
    sink.truncate_first = truncate_first;
}

Failure open_output_file(const char *name, int &fd, bool &truncate_first) {
    do {
        // O_TRUNC is left out on purpose: the file may also be an input, so its contents have to
        // survive until output begins.
        fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        // The failure is built before close, which could change errno.
        const Failure failure = file_failure(FailureKind::kOpen, name, errno);
        if (fd >= 0) close(fd);
        fd = -1;
        return failure;
    }
    // Pipes and devices cannot be truncated, so only a regular file is marked for it.
    truncate_first = S_ISREG(status.st_mode);
    return no_failure();
}

Failure sink_failure(const ByteSink &sink) {
    return file_failure(FailureKind::kWrite, sink.name, sink.error_number);
}

namespace {

// A file given by -o is emptied just before the first bytes go out.
bool begin_output(ByteSink &sink) {
    if (!sink.truncate_first) return true;
    // Cleared before the attempt, so later writes cannot empty the file again and wipe output
    // already there.
    sink.truncate_first = false;
    if (ftruncate(sink.fd, 0) == 0) return true;
    sink.error_number = errno;
    return false;
}

bool write_gathered(ByteSink &sink, iovec *pieces, int count) {
    // This runs even with a count of 0, so a flush with nothing buffered still empties an existing
    // output file when the result is empty.
    if (!begin_output(sink)) return false;
    while (count > 0) {
        const ssize_t written = writev(sink.fd, pieces, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            sink.error_number = errno;
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        // Handles a partial write by changing the caller's array. With pieces of 5 and 10 bytes
        // and 8 written, the first is dropped, leaving 3, so the second moves on by 3 and keeps 7
        // for the next writev.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<unsigned char *>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

bool write_through(ByteSink &sink, const unsigned char *bytes, std::size_t size) {
    iovec piece{const_cast<unsigned char *>(bytes), size};
    return write_gathered(sink, &piece, size > 0 ? 1 : 0);
}

}  // namespace

// Writes the pieces in order with few system calls: short ones are copied into the sink's buffer,
// longer ones are referenced where they lie and must stay valid until the return. Everything is
// written before a successful return, so nothing stays buffered.
bool sink_write_pieces(ByteSink &sink, std::size_t count,
                       Piece (*next_piece)(const void *context, std::size_t i),
                       const void *context) {
    constexpr std::size_t kWrittenInPlace = kPieceWrittenInPlace;
    constexpr int kMostPieces = kMostGatheredPieces;
    if (sink.error_number != 0) return false;
    iovec pieces[kMostPieces];
    int used = 0;
    // Bytes left by earlier sink_write calls go first, which keeps the output in order.
    if (sink.used > 0) pieces[used++] = iovec{sink.buffer, sink.used};
    for (std::size_t i = 0; i < count; ++i) {
        const Piece piece = next_piece(context, i);
        const bool copied = piece.size < kWrittenInPlace;
        // Makes room before the piece is placed. The buffer can be reused only after this write,
        // because queued entries point into it.
        if (used == kMostPieces || (copied && sink.used + piece.size > sizeof sink.buffer)) {
            if (!write_gathered(sink, pieces, used)) return false;
            used = 0;
            sink.used = 0;
        }
        if (!copied) {
            pieces[used++] = iovec{const_cast<unsigned char *>(piece.bytes), piece.size};
            continue;
        }
        unsigned char *to = sink.buffer + sink.used;
        std::memcpy(to, piece.bytes, piece.size);
        sink.used += piece.size;
        iovec &last = pieces[used > 0 ? used - 1 : 0];
        // Adjacent copies share one entry: short pieces of 3 and 4 bytes in a row become a single
        // entry of 7. A piece written in place breaks the run, so the next copy starts a new
        // entry.
        if (used > 0 && static_cast<unsigned char *>(last.iov_base) + last.iov_len == to)
            last.iov_len += piece.size;
        else
            pieces[used++] = iovec{to, piece.size};
    }
    const bool written = write_gathered(sink, pieces, used);
    sink.used = 0;
    return written;
}

// Flushing first keeps earlier buffered bytes ahead of these pieces, and a failed flush stops the
// write. The array is modified when writes are partial.
bool sink_write_gathered(ByteSink &sink, iovec *pieces, int count) {
    return sink_flush(sink) && write_gathered(sink, pieces, count);
}

// A recorded error is final: this and the other writing functions then return false without trying
// again, so a gap in the output cannot be followed by more bytes.
bool sink_flush(ByteSink &sink) {
    if (sink.error_number != 0) return false;
    const std::size_t used = sink.used;
    sink.used = 0;
    return write_through(sink, sink.buffer, used);
}

// True means the bytes were accepted, not that they have been written; an error may surface only
// in a later call, so the final flush must be checked too.
bool sink_write(ByteSink &sink, const unsigned char *bytes, std::size_t size) {
    if (sink.error_number != 0) return false;
    if (sink.used + size <= sizeof sink.buffer) {
        std::memcpy(sink.buffer + sink.used, bytes, size);
        sink.used += size;
        return true;
    }
    if (!sink_flush(sink)) return false;
    // What would not fit goes straight out rather than through the buffer in pieces.
    if (size >= sizeof sink.buffer) return write_through(sink, bytes, size);
    // The flush has emptied the buffer and the size is below its capacity, so the copy fits from
    // the start.
    std::memcpy(sink.buffer, bytes, size);
    sink.used = size;
    return true;
}

}  // namespace tree01_sort
