// The order of the lines the load-time program read: the first occurrence of each distinct
// line, in ascending string< order, found by sorting references to the strings.
//
// Simple base strings (one byte a character, as the command's stream makes them) are sorted
// by an in-place MSD radix sort of small records (the next 8 bytes of the line, big-endian,
// beside its position and length), split among threads on large inputs; strings with wider
// characters are sorted by comparison. Both put equal lines in reading order, so that of
// equal lines the one read first is kept.
// The sorting threads only read the strings' characters and never call the runtime; the
// strings stay alive because the caller keeps them in a vector the collector scans, and no
// collection can move them.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>
#include <cstdint>

#include "base/command_contract.h"

namespace tree01 {

// What the sort needs of one line, recorded as the line is read (while its characters are
// still in the cache). `prefix` holds the first 8 characters of a base string, big-endian,
// zero-padded (prefix_at, base/command_contract.h); it is unused for other strings.
struct LineKey {
    std::uint64_t prefix;
    std::uint32_t position;
    std::uint32_t size;
};

// Whether a string can be recorded at all (its length fits a LineKey).
bool fits_line_key(cl_object line);

// The record of line number `position`.
LineKey line_key(cl_object line, std::uint32_t position);

// Sorts keys[0..count) (recorded in reading order, lines[k] being line k) and writes into
// `first` the positions of the first occurrence of each distinct line, in ascending order.
// Returns how many there are. `base_strings` says that every line is a simple base string.
// Allocates collector memory for its work space.
std::size_t order_distinct_lines(const cl_object *lines, LineKey *keys, std::size_t count,
                                 bool base_strings, std::uint32_t *first);

// Drops every line equal to an earlier one from lines[0..count) and keys[0..count) (recorded as
// for order_distinct_lines), keeping the rest in reading order with their records renumbered;
// the dropped places are cleared. Returns how many lines are kept.
std::size_t drop_repeated_lines(cl_object *lines, LineKey *keys, std::size_t count,
                                bool base_strings);

// Sorts the records of lines held as bytes outside the runtime and moves the record of the
// first occurrence of each distinct line, in ascending order, to the front. Returns how many
// there are. Allocates nothing.
std::size_t order_distinct_held_lines(const Tree01HeldLines &lines);

}  // namespace tree01
