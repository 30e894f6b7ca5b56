// Reading the run budget, the merge width and the thread count from the command line, with the
// units and suffixes that users of the usual sort command already type.
#pragma once

#include <cstddef>

namespace tree01_sort {

enum class SizeParse { kOk, kInvalid, kInvalidSuffix, kTooLarge };

// How many times 1024 a size suffix stands for: 1 for `K` or `k`, 2 for `M` or `m`, and on
// through `Y` (lower case only up to `t`); -1 for anything else.
int binary_suffix_power(char suffix);

// A whole number with at most one suffix: `b` for bytes; `K`, `M`, `G`, `T`, `P`, `E`, `Z`,
// `Y` for powers of 1024 (`k`, `m`, `g`, `t` too); `%` for that share of physical memory.
// A bare number counts kibibytes.
SizeParse parse_buffer_size(const char *text, std::size_t &bytes);

// Fewer runs merged at once would merge nothing.
inline constexpr int kSmallestBatchSize = 2;

// A whole number of runs merged at once, at least kSmallestBatchSize.
SizeParse parse_batch_size(const char *text, int &runs);

// A whole number of threads, leading blanks and a plus sign allowed; 0 is read as such for
// the caller to refuse, and a number too large to hold as the largest `threads` can hold.
SizeParse parse_thread_count(const char *text, unsigned &threads);

}  // namespace tree01_sort
