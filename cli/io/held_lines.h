// The command's input as lines of bytes held in its own memory, outside the runtime's heap:
// the inputs are read in large blocks, one after another, into one growing buffer, and split
// where they are read into a 16-byte record per line (base/command_contract.h).
// A line stays where it was read, with its terminator after it; a last line without one
// gets one. The module may take the lines as they are (the byte route), or the input stream
// hands them out one at a time as strings.
//
// Every type here is trivially destructible, and nothing here calls the runtime, so the
// reading may run on a thread of its own before the runtime boots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/command_contract.h"
#include "cli/io/byte_io.h"
#include "cli/io/input_files.h"

namespace tree01_sort {

// Memory mapped from the system, grown in place or moved as a whole.
struct Region {
    unsigned char *base;
    std::size_t capacity;
};

// What a line held costs beside its bytes and terminator: its record.
inline constexpr std::size_t kHeldLineOverhead = tree01::kHeldKeyBytes;

struct HeldLines {
    const InputFile *inputs;
    int input_count;
    int current;
    int fd;  // the current input's, or -1 while it is not open yet
    unsigned char terminator;
    std::size_t block;  // bytes asked for by each read
    // The held memory may grow only while this says the new total fits; empty: no limit.
    BufferAllowance may_hold;

    Region bytes;  // the lines, with their terminators, in reading order
    Region keys;   // a HeldKey per line, in reading order until the module sorts them
    // (offset, length) of each line too long for its record to hold its length, ascending.
    Region long_lines;
    std::size_t count_long;
    std::size_t filled;  // bytes read into `bytes`
    std::size_t split;   // of those, bytes split into lines
    // Of those, bytes already searched for a terminator and found to hold none past `split`:
    // the next search starts here, so a line read in many pieces is searched once.
    std::size_t searched;
    // Bytes the search for terminators has passed over since the start, for
    // TREE01_SCAN_COUNT (main.cpp): every byte read once, however the reads cut the lines.
    std::uint64_t scanned_total;
    std::size_t count;  // lines held
    // Lines that had no terminator in the input (one per input at most), ascending.
    std::size_t *unterminated;
    int unterminated_count;

    bool input_over;
    // A failure met while reading, for whoever asks for the line after the last one held;
    // possibly met on the thread that reads ahead during the boot (boot_reading.h).
    Failure failure;  // kNone while there is none
};

void init_held_lines(HeldLines &held, const InputFile *inputs, int input_count,
                     unsigned char terminator, std::size_t block, BufferAllowance may_hold);
void release_held_lines(HeldLines &held);

// Reads the next block of input and splits it. Returns false, having read nothing more,
// once the input is over or a failure is recorded; or when the allowance refuses room, in
// which case `failure` is a memory failure.
bool read_more(HeldLines &held);

// Whether line `index` had no terminator in the input.
bool is_unterminated(const HeldLines &held, std::size_t index);

// Where line `index` starts and how long it is, without its terminator.
LineView held_line(const HeldLines &held, std::size_t index);

// Drops the first `lines` lines, moving what follows them (lines and bytes not yet split) to
// the front; the offsets of what is kept are renumbered.
void drop_held_lines(HeldLines &held, std::size_t lines);

// The length of line `index`, held in reading order.
std::size_t held_length(const HeldLines &held, std::size_t index);

}  // namespace tree01_sort
