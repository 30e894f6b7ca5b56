// A cheap estimate of how many of the lines read since some point could be repeats, so that
// the load-time sorter sorts its lines to drop repeats only when there are repeats to drop.
//
// Each line's record (its first 8 characters and its length) sets one bit of a bitmap chosen
// by a hash of the record; the count of set bits gives the number of distinct records by
// linear counting. Equal lines have equal records, so the lines that repeat a record
// are at least as many as the lines that repeat a line: few repeated records mean few
// repeated lines, while lines that share their first 8 characters count as repeats here
// and are left to the exact round.
#pragma once

#include <ecl/ecl.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "module/line_order.h"

namespace tree01 {

class RepeatSketch {
  public:
    // 256 KiB: stays in the cache beside the reading, and counts up to this many records
    // with an error far under the share of repeats that makes a round worth it.
    static constexpr std::size_t kBits = std::size_t{1} << 21;

    // Collector memory without pointers, kept alive by whoever holds the sketch.
    void allocate() {
        words_ = static_cast<std::uint64_t *>(ecl_alloc_atomic(kBits / 8));
        clear();
    }

    void clear() {
        std::memset(words_, 0, kBits / 8);
        set_ = 0;
        noted_ = 0;
    }

    void note(const LineKey &key) {
        const std::uint64_t mixed =
            (key.prefix ^ (std::uint64_t{key.size} * 0xff51afd7ed558ccdu)) * 0xc4ceb9fe1a85ec53u;
        const std::size_t bit = static_cast<std::size_t>(mixed >> 43);  // 21 bits
        std::uint64_t &word = words_[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        set_ += (word & mask) == 0;
        word |= mask;
        ++noted_;
    }

    std::size_t noted() const { return noted_; }

    // How many of the records noted since the last clear repeat an earlier one, estimated.
    std::size_t repeats() const {
        if (set_ >= kBits) return noted_;  // full: nothing can be told
        const double bits = static_cast<double>(kBits);
        const double distinct = -bits * std::log1p(-static_cast<double>(set_) / bits);
        const double noted = static_cast<double>(noted_);
        return distinct >= noted ? 0 : static_cast<std::size_t>(noted - distinct);
    }

  private:
    std::uint64_t *words_ = nullptr;
    std::size_t set_ = 0;
    std::size_t noted_ = 0;
};

}  // namespace tree01
