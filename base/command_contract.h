// What the command tree01-sort and the module agree on: the C functions the command exports
// for the module, and the record of a line that the command keeps in its own buffers. Both
// sides include this header, so that a signature changed on one side fails to compile on the
// other. The module looks the functions up at run time (they are absent when it is loaded by
// any other program) and converts what it finds to the declared types with
// TREE01_COMMAND_FUNCTION, never spelling a type a second time.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tree01 {

// How many of a line's bytes a prefix holds.
inline constexpr std::size_t kPrefixBytes = 8;

// The kPrefixBytes of a line from `from` on, big-endian, zero-padded: comparing two of these
// as numbers orders the lines' bytes there as unsigned bytes.
inline std::uint64_t prefix_at(const unsigned char *bytes, std::size_t size, std::size_t from) {
    unsigned char word[kPrefixBytes] = {};
    if (from < size)
        std::memcpy(word, bytes + from, size - from < kPrefixBytes ? size - from : kPrefixBytes);
    std::uint64_t value;
    std::memcpy(&value, word, kPrefixBytes);
    return __builtin_bswap64(value);
}

// One line held by the command, in 16 bytes: its first 8 bytes as prefix_at gives them (from
// further on while a sort works deeper), and where it is,
// `spot`: its offset in the command's buffer in the top 39 bits, its length in the next 24
// (kLongHeldLine for a line that long or longer, whose length is then found in the
// command's table of long lines), and a low bit that is 0 as the command makes the record
// and is the sort's to use. Offsets grow in reading order, so they also tell which of two
// equal lines was read first.
// Every reader and writer of a record goes through the accessors of held_key below.
struct HeldKey {
    std::uint64_t prefix;
    std::uint64_t spot;
};

// The width of a record: what holding a line costs beside its bytes (the command's run budget
// and its tests reckon with it).
inline constexpr std::size_t kHeldKeyBytes = 16;
static_assert(sizeof(HeldKey) == kHeldKeyBytes && sizeof(std::uint64_t) == kPrefixBytes);

namespace held_key {
inline constexpr unsigned kOffsetShift = 25;
inline constexpr std::uint64_t kLongHeldLine = (std::uint64_t{1} << 24) - 1;
inline constexpr std::uint64_t kMostOffset = (std::uint64_t{1} << 39) - 1;

inline HeldKey make(std::uint64_t prefix, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t stored = length < kLongHeldLine ? length : kLongHeldLine;
    return HeldKey{prefix, offset << kOffsetShift | stored << 1};
}
inline std::uint64_t offset(const HeldKey &key) {
    return key.spot >> kOffsetShift;
}
inline std::uint64_t stored_length(const HeldKey &key) {
    return key.spot >> 1 & kLongHeldLine;
}
// The same record for the line once the `by` bytes before it have been dropped from the buffer.
inline HeldKey moved_back(const HeldKey &key, std::uint64_t by) {
    return HeldKey{key.prefix, key.spot - (by << kOffsetShift)};
}
// The sort's bit.
inline bool marked(const HeldKey &key) {
    return (key.spot & 1) != 0;
}
inline void mark(HeldKey &key) {
    key.spot |= 1;
}
inline void unmark(HeldKey &key) {
    key.spot &= ~std::uint64_t{1};
}
}  // namespace held_key

}  // namespace tree01

// Lines held by the command: keys[0..count) are the records of the lines taken, in reading
// order; a record's line starts at bytes + its offset and is followed by its terminator
// (the command adds one to a last line that had none). long_lines holds count_long pairs
// (offset, length), ascending by offset, for the lines of kLongHeldLine bytes or more. The
// memory is the command's, outside the collector's heap, and stays valid until the module
// returns from the load that took it; the module may reorder the records in place.
struct Tree01HeldLines {
    const unsigned char *bytes;
    tree01::HeldKey *keys;
    std::size_t count;
    const std::uint64_t *long_lines;
    std::size_t count_long;
};

namespace tree01::held_key {

// The length of a held line, given the command's table of long lines.
inline std::uint64_t length(const HeldKey &key, const std::uint64_t *long_lines,
                            std::size_t count_long) {
    const std::uint64_t stored = stored_length(key);
    if (stored < kLongHeldLine) return stored;
    const std::uint64_t at = offset(key);
    std::size_t low = 0, high = count_long;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (long_lines[2 * middle] < at)
            low = middle + 1;
        else
            high = middle;
    }
    return low < count_long && long_lines[2 * low] == at ? long_lines[2 * low + 1] : stored;
}

}  // namespace tree01::held_key

extern "C" {

// What (read-line stream nil nil) returns when `stream` is the command's input stream and
// read-line on it runs the command's method alone (no method added, the generic function's
// entry the command's): the next line as a fresh simple base string nothing else holds, or
// NIL at the end, with the method's values set. OBJNULL, having read nothing, otherwise.
cl_object tree01_line_stream_read_line(cl_object stream);

// What (write-line string stream) does when `stream` is the command's output stream and
// `string` a base string; returns 0 having done nothing otherwise.
int tree01_byte_stream_write_line(cl_object stream, cl_object string);

// When `input` and `output` are the command's two streams and read-line on `input` runs the
// command's method alone: reads the rest of the run, fills `lines` and returns 1. No code but the
// command's runs meanwhile. A failure to read signals the condition read-line would have. Otherwise
// returns 0, having read nothing.
int tree01_take_held_lines(cl_object input, cl_object output, Tree01HeldLines *lines);

// Writes lines[0..count) (records of the lines last taken) to `output`, the command's output
// stream, each followed by its terminator: the bytes write-line would write for them. A
// write failure signals the condition write-line would have. Returns 0, having written
// nothing, for any other stream.
int tree01_write_held_lines(cl_object output, const tree01::HeldKey *keys, std::size_t count);

// The most threads the module may sort with, as the command's options set it, when `input` or
// `output` (the module's standard streams) is one of the command's streams; 0 for no limit of
// the command's.
unsigned tree01_sorting_thread_cap(cl_object input, cl_object output);

}  // extern "C"

// The command's function `name` as the module finds it, with the type declared above, or
// null when the module is loaded by another program.
#define TREE01_COMMAND_FUNCTION(name) reinterpret_cast<decltype(&name)>(dlsym(RTLD_DEFAULT, #name))
