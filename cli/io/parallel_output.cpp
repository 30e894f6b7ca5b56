// See parallel_output.h.
#include "cli/io/parallel_output.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tree01_sort {

namespace {

// A slice is this many consecutive pieces; its block holds this many bytes of copies. Lines
// of up to about 120 bytes fill a slice's block before its piece count runs out; a piece
// that no longer fits is written from where it is, as a long one is.
constexpr std::size_t kSlicePieces = 2048;
constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr unsigned kMostThreads = 8;
constexpr std::size_t kMostSlots = 2 * kMostThreads;
// What a gathering thread needs of a stack: a few frames of copying.
constexpr std::size_t kGathererStack = 256 * 1024;
constexpr std::size_t kNoSlice = SIZE_MAX;

struct Block {
    unsigned char *bytes;  // kBlockBytes
    iovec *pieces;         // kSlicePieces
    int piece_count;
    std::size_t slice;  // which slice it holds, kNoSlice while being filled or written
};

// Everything the threads share, under `lock`. Slice c goes into block c % slot_count, once
// slice c - slot_count has been written out of it.
struct Ring {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    Piece (*next_piece)(const void *context, std::size_t i);
    const void *context;
    std::size_t count, slice_count, slot_count;
    std::size_t next_slice;  // the first slice no thread has taken
    std::size_t written;     // the slices written so far, in order
    bool failed;
    Block blocks[kMostSlots];
};

void gather_slice(const Ring &ring, std::size_t slice, Block &block) {
    const std::size_t from = slice * kSlicePieces;
    const std::size_t end = std::min(ring.count, from + kSlicePieces);
    std::size_t used = 0;
    int pieces = 0;
    for (std::size_t i = from; i < end; ++i) {
        const Piece piece = ring.next_piece(ring.context, i);
        if (piece.size == 0) continue;
        if (piece.size >= kPieceWrittenInPlace || used + piece.size > kBlockBytes) {
            block.pieces[pieces++] = iovec{const_cast<unsigned char *>(piece.bytes), piece.size};
            continue;
        }
        unsigned char *to = block.bytes + used;
        std::memcpy(to, piece.bytes, piece.size);
        used += piece.size;
        iovec *last = pieces > 0 ? &block.pieces[pieces - 1] : nullptr;
        if (last != nullptr && static_cast<unsigned char *>(last->iov_base) + last->iov_len == to)
            last->iov_len += piece.size;
        else
            block.pieces[pieces++] = iovec{to, piece.size};
    }
    block.piece_count = pieces;
}

// Takes the next slice if its block is free; the lock is held.
bool take_slice(Ring &ring, std::size_t &slice) {
    if (ring.failed || ring.next_slice >= ring.slice_count ||
        ring.next_slice >= ring.written + ring.slot_count)
        return false;
    slice = ring.next_slice++;
    return true;
}

// Gathers a taken slice with the lock released, and hands it to the writer.
void fill_slice(Ring &ring, std::size_t slice) {
    Block &block = ring.blocks[slice % ring.slot_count];
    pthread_mutex_unlock(&ring.lock);
    gather_slice(ring, slice, block);
    pthread_mutex_lock(&ring.lock);
    block.slice = slice;
    pthread_cond_broadcast(&ring.changed);
}

void *gather_slices(void *shared) {
    Ring &ring = *static_cast<Ring *>(shared);
    pthread_mutex_lock(&ring.lock);
    for (;;) {
        std::size_t slice;
        if (take_slice(ring, slice)) {
            fill_slice(ring, slice);
        } else if (ring.failed || ring.next_slice >= ring.slice_count) {
            break;
        } else {
            pthread_cond_wait(&ring.changed, &ring.lock);
        }
    }
    pthread_mutex_unlock(&ring.lock);
    return nullptr;
}

bool write_block(ByteSink &sink, Block &block) {
    for (int from = 0; from < block.piece_count; from += kMostGatheredPieces) {
        const int now = std::min(kMostGatheredPieces, block.piece_count - from);
        if (!sink_write_gathered(sink, block.pieces + from, now)) return false;
    }
    return true;
}

// The calling thread writes each slice as soon as it is gathered, and gathers one itself
// while the next to write is not ready.
void write_slices(Ring &ring, ByteSink &sink) {
    pthread_mutex_lock(&ring.lock);
    while (!ring.failed && ring.written < ring.slice_count) {
        Block &next = ring.blocks[ring.written % ring.slot_count];
        std::size_t slice;
        if (next.slice == ring.written) {
            next.slice = kNoSlice;
            pthread_mutex_unlock(&ring.lock);
            const bool written = write_block(sink, next);
            pthread_mutex_lock(&ring.lock);
            ring.failed = !written;
            ++ring.written;
            pthread_cond_broadcast(&ring.changed);
        } else if (take_slice(ring, slice)) {
            fill_slice(ring, slice);
        } else {
            pthread_cond_wait(&ring.changed, &ring.lock);
        }
    }
    pthread_mutex_unlock(&ring.lock);
}

}  // namespace

unsigned output_threads(std::size_t count, unsigned most) {
    if (count < kParallelOutputFrom || most <= 1) return 1;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const long slices = static_cast<long>((count + kSlicePieces - 1) / kSlicePieces);
    return static_cast<unsigned>(std::clamp(std::min({online, slices, static_cast<long>(most)}), 1L,
                                            static_cast<long>(kMostThreads)));
}

bool sink_write_pieces_in_parallel(ByteSink &sink, std::size_t count,
                                   Piece (*next_piece)(const void *context, std::size_t i),
                                   const void *context, unsigned threads) {
    threads = std::min(threads, kMostThreads);
    if (threads <= 1 || sink.error_number != 0)
        return sink_write_pieces(sink, count, next_piece, context);
    const std::size_t slot_count = 2 * threads;
    const std::size_t slot_bytes = kBlockBytes + kSlicePieces * sizeof(iovec);
    void *area = mmap(nullptr, slot_count * slot_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return sink_write_pieces(sink, count, next_piece, context);
    if (!sink_flush(sink)) {
        munmap(area, slot_count * slot_bytes);
        return false;
    }
    Ring ring;
    pthread_mutex_init(&ring.lock, nullptr);
    pthread_cond_init(&ring.changed, nullptr);
    ring.next_piece = next_piece;
    ring.context = context;
    ring.count = count;
    ring.slice_count = (count + kSlicePieces - 1) / kSlicePieces;
    ring.slot_count = slot_count;
    ring.next_slice = 0;
    ring.written = 0;
    ring.failed = false;
    for (std::size_t s = 0; s < slot_count; ++s) {
        unsigned char *at = static_cast<unsigned char *>(area) + s * slot_bytes;
        ring.blocks[s] = Block{at, reinterpret_cast<iovec *>(at + kBlockBytes), 0, kNoSlice};
    }
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0;
    if (sized) pthread_attr_setstacksize(&attributes, kGathererStack);
    pthread_t helpers[kMostThreads];
    unsigned started = 0;
    while (started + 1 < threads && pthread_create(&helpers[started], sized ? &attributes : nullptr,
                                                   gather_slices, &ring) == 0)
        ++started;
    if (sized) pthread_attr_destroy(&attributes);
    write_slices(ring, sink);
    for (unsigned i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
    pthread_cond_destroy(&ring.changed);
    pthread_mutex_destroy(&ring.lock);
    munmap(area, slot_count * slot_bytes);
    return !ring.failed;
}

}  // namespace tree01_sort
