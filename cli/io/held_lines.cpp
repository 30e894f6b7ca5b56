// See held_lines.h. The buffers are anonymous mappings: the collector neither scans nor
// clears them, and growing one by mremap moves no byte, so the lines read stay where they
// were read, and a line crossing the end of one read is simply continued by the next.
#include "cli/io/held_lines.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace tree01_sort {

namespace {

// Mapped at least this much at a time, so that small inputs cost one mapping per buffer.
constexpr std::size_t kSmallestRegion = 64 * 1024;

bool map_to(Region &region, std::size_t capacity) {
    void *moved = region.base == nullptr
                      ? mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                      : mremap(region.base, region.capacity, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return false;
    region.base = static_cast<unsigned char *>(moved);
    region.capacity = capacity;
    return true;
}

// What the held buffers use: mapped pages are touched only as far as they are written.
std::size_t in_use(const HeldLines &held) {
    return held.filled + held.count * tree01::kHeldKeyBytes +
           held.count_long * 2 * sizeof(std::uint64_t);
}

// Makes room for `needed` bytes in one of the held buffers, of which `used` are in use now:
// twice what it has, or, where the system refuses that, just what is needed. The allowance
// is asked about the bytes that will be in use.
bool reserve(HeldLines &held, Region &region, std::size_t needed, std::size_t used) {
    if (needed <= region.capacity) return true;
    if (!allows(held.may_hold, in_use(held) - used + needed)) return false;
    std::size_t doubled = region.capacity < kSmallestRegion ? kSmallestRegion : region.capacity;
    while (doubled < needed) doubled *= 2;
    const std::size_t page = 4096;
    const std::size_t exact = (needed + page - 1) / page * page;
    return map_to(region, doubled) || map_to(region, exact);
}

bool reserve_bytes(HeldLines &held, std::size_t needed) {
    return reserve(held, held.bytes, needed, held.filled);
}

tree01::HeldKey *keys_of(const HeldLines &held) {
    return reinterpret_cast<tree01::HeldKey *>(held.keys.base);
}

std::uint64_t *long_lines_of(const HeldLines &held) {
    return reinterpret_cast<std::uint64_t *>(held.long_lines.base);
}

bool record_line(HeldLines &held, std::size_t start, std::size_t size) {
    namespace key = tree01::held_key;
    if (start > key::kMostOffset) return false;
    if (!reserve(held, held.keys, (held.count + 1) * tree01::kHeldKeyBytes,
                 held.count * tree01::kHeldKeyBytes))
        return false;
    if (size >= key::kLongHeldLine) {
        const std::size_t pair = 2 * sizeof(std::uint64_t);
        if (!reserve(held, held.long_lines, (held.count_long + 1) * pair, held.count_long * pair))
            return false;
        std::uint64_t *entry = long_lines_of(held) + 2 * held.count_long++;
        entry[0] = start;
        entry[1] = size;
    }
    const unsigned char *bytes = held.bytes.base + start;
    keys_of(held)[held.count++] = key::make(tree01::prefix_at(bytes, size, 0), start, size);
    return true;
}

// Splits what has been read since the last split into lines, up to the last terminator.
// The search goes on where the last one stopped: a line longer than a read is not searched
// again from its start after every read.
bool split_lines(HeldLines &held) {
    std::size_t from = std::max(held.split, held.searched);
    while (from < held.filled) {
        const unsigned char *base = held.bytes.base;
        const void *end = std::memchr(base + from, held.terminator, held.filled - from);
        if (end == nullptr) {
            held.scanned_total += held.filled - from;
            held.searched = held.filled;
            break;
        }
        const std::size_t stop = static_cast<const unsigned char *>(end) - base;
        held.scanned_total += stop - from;
        // Where a refused allowance has the next search find this terminator at once.
        held.searched = stop;
        if (!record_line(held, held.split, stop - held.split)) return false;
        ++held.scanned_total;
        from = held.split = held.searched = stop + 1;
    }
    return true;
}

bool open_current_input(HeldLines &held) {
    held.fd = open_input(held.inputs[held.current]);
    return held.fd >= 0;
}

void fail(HeldLines &held, FailureKind kind, int error_number) {
    held.failure =
        kind == FailureKind::kMemory
            ? memory_failure()
            : file_failure(kind,
                           held.current < held.input_count ? held.inputs[held.current].name : "-",
                           error_number);
}

// The end of each input also ends its last line. Made in an order that a refused
// allowance can be retried from.
bool finish_current_input(HeldLines &held) {
    if (held.filled > held.split) {
        if (!reserve_bytes(held, held.filled + 1)) return false;
        held.bytes.base[held.filled++] = held.terminator;
        held.unterminated[held.unterminated_count++] = held.count;
    }
    if (!held.inputs[held.current].is_standard_input) close(held.fd);
    held.fd = -1;
    ++held.current;
    return split_lines(held);
}

}  // namespace

void init_held_lines(HeldLines &held, const InputFile *inputs, int input_count,
                     unsigned char terminator, std::size_t block, BufferAllowance may_hold) {
    held = HeldLines{};
    held.inputs = inputs;
    held.input_count = input_count;
    held.fd = -1;
    held.terminator = terminator;
    held.block = block;
    held.may_hold = may_hold;
    held.failure = no_failure();
    held.unterminated = static_cast<std::size_t *>(
        std::calloc(input_count > 0 ? input_count : 1, sizeof(std::size_t)));
    if (held.unterminated == nullptr) fail(held, FailureKind::kMemory, ENOMEM);
}

void release_held_lines(HeldLines &held) {
    for (Region *region : {&held.bytes, &held.keys, &held.long_lines})
        if (region->base != nullptr) munmap(region->base, region->capacity);
    std::free(held.unterminated);
    held = HeldLines{};
}

bool read_more(HeldLines &held) {
    if (held.failure.failed()) return false;
    // What a refused allowance left unsplit comes first.
    const std::size_t before = held.count;
    if (!split_lines(held)) {
        fail(held, FailureKind::kMemory, ENOMEM);
        return false;
    }
    if (held.count > before) return true;
    if (held.input_over) return false;
    if (held.current >= held.input_count) {
        held.input_over = true;
        return false;
    }
    if (held.fd < 0 && !open_current_input(held)) {
        fail(held, FailureKind::kOpen, errno);
        return false;
    }
    // Near the allowance, a smaller read still makes progress.
    std::size_t want = held.block;
    while (!reserve_bytes(held, held.filled + want)) {
        if (want <= kIoBufferSize) {
            fail(held, FailureKind::kMemory, ENOMEM);
            return false;
        }
        want /= 2;
    }
    ssize_t got;
    do {
        got = read(held.fd, held.bytes.base + held.filled, want);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        fail(held, FailureKind::kRead, errno);
        return false;
    }
    held.filled += static_cast<std::size_t>(got);
    if (got == 0 ? finish_current_input(held) : split_lines(held)) return true;
    fail(held, FailureKind::kMemory, ENOMEM);
    return false;
}

bool is_unterminated(const HeldLines &held, std::size_t index) {
    const std::size_t *begin = held.unterminated;
    const std::size_t *end = begin + held.unterminated_count;
    const std::size_t *found = std::lower_bound(begin, end, index);
    return found != end && *found == index;
}

std::size_t held_length(const HeldLines &held, std::size_t index) {
    return static_cast<std::size_t>(
        tree01::held_key::length(keys_of(held)[index], long_lines_of(held), held.count_long));
}

LineView held_line(const HeldLines &held, std::size_t index) {
    return LineView{held.bytes.base + tree01::held_key::offset(keys_of(held)[index]),
                    held_length(held, index), is_unterminated(held, index)};
}

void drop_held_lines(HeldLines &held, std::size_t lines) {
    namespace key = tree01::held_key;
    if (lines == 0) return;
    tree01::HeldKey *keys = keys_of(held);
    const std::size_t from = lines < held.count ? key::offset(keys[lines]) : held.split;
    std::memmove(held.bytes.base, held.bytes.base + from, held.filled - from);
    held.filled -= from;
    held.split -= from;
    held.searched -= from;
    const std::size_t kept = held.count - lines;
    std::memmove(keys, keys + lines, kept * tree01::kHeldKeyBytes);
    for (std::size_t i = 0; i < kept; ++i) keys[i] = key::moved_back(keys[i], from);
    held.count = kept;
    std::uint64_t *long_lines = long_lines_of(held);
    std::size_t still_long = 0;
    for (std::size_t i = 0; i < held.count_long; ++i) {
        if (long_lines[2 * i] < from) continue;
        long_lines[2 * still_long] = long_lines[2 * i] - from;
        long_lines[2 * still_long + 1] = long_lines[2 * i + 1];
        ++still_long;
    }
    held.count_long = still_long;
    int still = 0;
    for (int i = 0; i < held.unterminated_count; ++i)
        if (held.unterminated[i] >= lines)
            held.unterminated[still++] = held.unterminated[i] - lines;
    held.unterminated_count = still;
}

}  // namespace tree01_sort
