// Line reading (of the runs' files, by the merge) and buffered writing on raw descriptors,
// with no runtime involved: the byte level under the command's output stream and the merge.
// Every type here is trivially destructible, so its objects may be live while the runtime
// unwinds.
#pragma once

#include <sys/uio.h>

#include <cstddef>

#include "cli/io/input_files.h"
#include "cli/messages/failure.h"

namespace tree01_sort {

inline constexpr std::size_t kIoBufferSize = 64 * 1024;

// Whether a buffer outside the runtime's heap may grow to hold `bytes`: what
// `fits(context, bytes)` says, the context being whatever keeps the allowance's figures. With
// no `fits`, a buffer is limited by memory alone.
struct BufferAllowance {
    bool (*fits)(const void *context, std::size_t bytes);
    const void *context;
};

inline bool allows(const BufferAllowance &allowance, std::size_t bytes) {
    return allowance.fits == nullptr || allowance.fits(allowance.context, bytes);
}

// Reads the inputs one after another, opening each when its turn comes and closing it at its
// end, so that one input at a time holds a descriptor; the end of each input also ends its
// last line, so a file without a final newline does not run into the next one.
struct LineSource {
    const InputFile *inputs;
    int input_count;
    int current;
    int fd;  // the current input's, or -1 while it is not open yet
    BufferAllowance may_buffer;
    unsigned char terminator;  // the byte that ends every line: a newline, or NUL with -z
    std::size_t begin, end;    // the unread part of `buffer`
    unsigned char *long_line;  // a line longer than what is left in `buffer`
    std::size_t long_size, long_capacity;
    unsigned char buffer[kIoBufferSize];
};

struct LineView {
    const unsigned char *bytes;
    std::size_t size;
    bool newline_missing;
};

// kOutOfMemory: a line outgrew what `may_buffer` allows, or memory itself. kRunFileFailed:
// the file a finished run was to be written to could not be made (cli/runs/run_cutter.h).
enum class ReadResult { kLine, kEnd, kOpenFailed, kReadFailed, kOutOfMemory, kRunFileFailed };

// What reading ends with on `failure`, met while reading the input.
ReadResult read_result_of(const Failure &failure);

// `may_buffer` may be empty (BufferAllowance{}): a line is then limited by memory alone.
void init_line_source(LineSource &source, const InputFile *inputs, int input_count,
                      BufferAllowance may_buffer, unsigned char terminator);

// The next line, without its newline; valid until the next call. On kOpenFailed,
// kReadFailed and kOutOfMemory, `failure` says what failed.
ReadResult read_next_line(LineSource &source, LineView &line, Failure &failure);

struct ByteSink {
    int fd;
    int error_number;     // nonzero once a write has failed; nothing is written after that
    const char *name;     // for messages; null for standard output
    bool truncate_first;  // a file opened for -o: emptied when the first bytes go out
    std::size_t used;
    unsigned char buffer[kIoBufferSize];
};

void init_byte_sink(ByteSink &sink, int fd);

// The sink of -o FILE, on `fd` from open_output_file.
void init_output_file_sink(ByteSink &sink, int fd, const char *name, bool truncate_first);

// Opens -o FILE as the usual sort command does: before any input is read, created if need
// be but not yet emptied, so that FILE may also be an input, into `fd`; on failure `fd` is -1.
// `truncate_first` says whether emptying it will be needed (a regular file).
Failure open_output_file(const char *name, int &fd, bool &truncate_first);

// Both return false once the sink has failed; `sink.error_number` says why. A sink that is
// to empty its file first does so at its first flush, with bytes to write or without.
bool sink_write(ByteSink &sink, const unsigned char *bytes, std::size_t size);
bool sink_flush(ByteSink &sink);

// One piece of output that stays where it is until written.
struct Piece {
    const unsigned char *bytes;
    std::size_t size;
};

// Pieces this long cost less to write from where they are than to copy.
inline constexpr std::size_t kPieceWrittenInPlace = 2048;
// The most pieces one system call is handed.
inline constexpr int kMostGatheredPieces = 512;

// Writes what the sink holds, then `count` pieces from `next_piece(context, i)`, in order,
// and leaves the sink empty: short pieces are gathered in the buffer, long ones go out from
// where they are, many in one system call. Returns false once the sink has failed.
bool sink_write_pieces(ByteSink &sink, std::size_t count,
                       Piece (*next_piece)(const void *context, std::size_t i),
                       const void *context);

// Writes pieces[0..count) (at most kMostGatheredPieces) as they are, after what the sink
// holds is written; the entries are used up. Returns false once the sink has failed.
bool sink_write_gathered(ByteSink &sink, iovec *pieces, int count);

// The sink's failed write, naming what it writes to.
Failure sink_failure(const ByteSink &sink);

}  // namespace tree01_sort
