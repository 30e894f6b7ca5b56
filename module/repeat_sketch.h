// A cheap estimate of how many of the lines read since some point repeat a line read before,
// so that the load-time sorter sorts its lines to drop repeats only when there are repeats
// to drop.
//
// Each line's record (its first 8 characters and its length) sets one bit of a bitmap chosen
// by a hash of the record; the count of set bits gives the number of distinct records seen by
// linear counting, so the records that repeat an earlier one are the records noted less the
// distinct records they added. Equal lines have equal records, so the lines that repeat a
// record are at least as many as the lines that repeat a line: few repeated records mean few
// repeated lines, while lines that share their first 8 characters and their length count as
// repeats here and are left to the exact round. Dropping a repeat never changes the bitmap
// (it shares its record, and so its bit, with the line kept), so the bitmap describes every
// line read, kept or dropped.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "module/line_order.h"

namespace tree01 {

class RepeatSketch {
  public:
    // 256 KiB: stays in the cache beside the reading. Past about twice as many distinct
    // records as bits, nearly every bit is set and nothing can be told any more.
    static constexpr std::size_t kBits = std::size_t{1} << 21;

    // Collector memory without pointers, kept alive by whoever holds the sketch.
    void allocate() {
        words_ = static_cast<std::uint64_t *>(ecl_alloc_atomic(kBits / 8));
        std::memset(words_, 0, kBits / 8);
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

    // Starts the span that repeats_fewer_than looks at.
    void mark() {
        marked_set_ = set_;
        marked_noted_ = noted_;
    }

    std::size_t noted_since_mark() const { return noted_ - marked_noted_; }

    // Whether fewer than `bound` of the records noted since the mark repeat an earlier record
    // (false when the bitmap is too full to tell).
    bool repeats_fewer_than(std::size_t bound) const {
        const std::size_t noted = noted_since_mark();
        if (bound > noted) return true;
        if (set_ > kBits / 8 * 7) return false;
        // Fewer repeats than `bound` means more distinct records added than noted - bound,
        // which would have set at least this many bits.
        const double added = static_cast<double>(noted - bound);
        return static_cast<double>(set_) > expected_set_bits(distinct(marked_set_) + added);
    }

  private:
    // Linear counting: `distinct` records set bits * (1 - e^(-distinct/bits)) bits.
    static double expected_set_bits(double distinct) {
        return static_cast<double>(kBits) * (1 - exp_of_negative(distinct / kBits));
    }

    // Its inverse, for a count of set bits below the bitmap's size.
    static double distinct(std::size_t set_bits) {
        double low = 0, high = 4.0 * kBits;
        for (int step = 0; step < 40; ++step) {
            const double middle = (low + high) / 2;
            (expected_set_bits(middle) < static_cast<double>(set_bits) ? low : high) = middle;
        }
        return low;
    }

    // e^-x for 0 <= x <= 4 without the maths library (the module needs the C library only):
    // (1 - x/2^20)^(2^20), within a millionth.
    static double exp_of_negative(double x) {
        double value = 1 - x / (1 << 20);
        for (int square = 0; square < 20; ++square) value *= value;
        return value;
    }

    std::uint64_t *words_ = nullptr;
    std::size_t set_ = 0;
    std::size_t noted_ = 0;
    std::size_t marked_set_ = 0;
    std::size_t marked_noted_ = 0;
};

}  // namespace tree01
