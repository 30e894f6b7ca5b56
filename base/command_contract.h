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

// One line: its first 8 bytes big-endian and zero-padded (from `word` on while a sort works
// deeper), its position among the lines held, and its length without its terminator.
struct LineKey {
    std::uint64_t prefix;
    std::uint32_t position;
    std::uint32_t size;
};

// The 8 bytes of a line from `from` on, big-endian, zero-padded: comparing two of these as
// numbers orders the lines' bytes there as unsigned bytes.
inline std::uint64_t prefix_at(const unsigned char *bytes, std::size_t size, std::size_t from) {
    unsigned char word[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (from < size) std::memcpy(word, bytes + from, size - from < 8 ? size - from : 8);
    std::uint64_t value;
    std::memcpy(&value, word, 8);
    return __builtin_bswap64(value);
}

}  // namespace tree01

// Lines held by the command: keys[0..count) are the records of the lines taken, in reading
// order; the line of a record at position p starts at bytes + offsets[p] and is followed by
// its terminator (the command adds one to a last line that had none). The memory is the
// command's, outside the collector's heap, and stays valid until the module returns from
// the load that took it; the module may reorder the records in place.
struct Tree01HeldLines {
    const unsigned char *bytes;
    const std::uint64_t *offsets;
    tree01::LineKey *keys;
    std::size_t count;
};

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
int tree01_write_held_lines(cl_object output, const tree01::LineKey *keys, std::size_t count);

// The most threads the module may sort with, as the command's options set it; 0 for no
// limit of the command's.
unsigned tree01_sorting_thread_cap(void);

}  // extern "C"

// The command's function `name` as the module finds it, with the type declared above, or
// null when the module is loaded by another program.
#define TREE01_COMMAND_FUNCTION(name) reinterpret_cast<decltype(&name)>(dlsym(RTLD_DEFAULT, #name))
