// Writing many pieces in order with their gathering split among threads: the pieces are cut
// into slices of consecutive pieces, each slice is gathered by whichever thread takes it into
// one of a ring of blocks (short pieces copied in, long ones pointed at where they are), and
// the calling thread writes the blocks in order as they fill. The bytes written are those
// sink_write_pieces would write; with one thread it is sink_write_pieces.
// The helper threads call nothing but next_piece and memcpy: they are plain threads, unknown
// to the runtime, and everything they share is trivially destructible.
#pragma once

#include <cstddef>

#include "cli/io/byte_io.h"

namespace tree01_sort {

// Below this many pieces the threads cost more to start than they save.
inline constexpr std::size_t kParallelOutputFrom = std::size_t{1} << 16;

// The threads that would gather `count` pieces when `most` may: 1 for a small count.
unsigned output_threads(std::size_t count, unsigned most);

// Writes what the sink holds, then the pieces, gathered by `threads` threads in all; leaves
// the sink empty. next_piece must be safe to call from several threads at once. Returns false
// once the sink has failed (`sink.error_number` says why); nothing is written after a failure.
bool sink_write_pieces_in_parallel(ByteSink &sink, std::size_t count,
                                   Piece (*next_piece)(const void *context, std::size_t i),
                                   const void *context, unsigned threads);

}  // namespace tree01_sort
