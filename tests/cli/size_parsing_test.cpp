// The edges of the sizes the command reads: -S, --batch-size, --parallel and the size
// settings in the environment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "cli/settings/size_argument.h"
#include "cli/settings/size_setting.h"

namespace tree01_sort {
namespace {

constexpr std::size_t KiB = 1024;

// A text, what reading it returns, and the value read when that is a success.
template <typename Result, typename Value>
struct Case {
    // Null is meant for the environment cases, where it stands for an unset variable.
    const char *text;
    Result result;
    // Compared just when result is the success value; the zeros beside failures are fillers.
    Value value;
};

// Runs `read(text, value)` on every case; `ok` is the result that sets the value.
template <typename Result, typename Value, std::size_t N, typename Read>
void expect_readings(const Case<Result, Value> (&cases)[N], Result ok, Read read) {
    for (const Case<Result, Value> &c : cases) {
        const char *shown = c.text != nullptr ? c.text : "(unset)";
        // For example, the thread count "0" expects the value 0; a parser that reported success
        // without storing anything would leave 12345 and fail.
        Value value = static_cast<Value>(12345);  // a reading that sets nothing shows
        EXPECT_EQ(read(c.text, value), c.result) << '"' << shown << '"';
        if (c.result == ok) {
            EXPECT_EQ(value, c.value) << '"' << shown << '"';
        }
    }
}

TEST(SizeParsing, BufferSizes) {
    // The limits assume a 64-bit std::size_t. 15E is 15 * 2^60 and fits, while 16E is exactly
    // 2^64, one past SIZE_MAX. The bare 18014398509481984 is 2^54, and times 1024 it also reaches
    // 2^64. Text that does not start with a digit is kInvalid; digits followed by something
    // unusable are kInvalidSuffix, so 0x10 is a zero with the bad suffix x10.
    const Case<SizeParse, std::size_t> cases[] = {
        {"0", SizeParse::kOk, 0},
        {"1", SizeParse::kOk, KiB},  // a bare number counts kibibytes
        {"10b", SizeParse::kOk, 10},
        {"1k", SizeParse::kOk, KiB},
        {"1K", SizeParse::kOk, KiB},
        {"2m", SizeParse::kOk, 2 * KiB * KiB},
        {"3G", SizeParse::kOk, 3 * KiB * KiB * KiB},
        {"1t", SizeParse::kOk, std::size_t{1} << 40},
        {"1P", SizeParse::kOk, std::size_t{1} << 50},
        {"15E", SizeParse::kOk, std::size_t{15} << 60},
        {"18446744073709551615b", SizeParse::kOk, SIZE_MAX},
        {"16E", SizeParse::kTooLarge, 0},
        {"1Z", SizeParse::kTooLarge, 0},
        {"1Y", SizeParse::kTooLarge, 0},
        {"18446744073709551616b", SizeParse::kTooLarge, 0},
        {"18014398509481984", SizeParse::kTooLarge, 0},  // 2^54 KiB
        {"", SizeParse::kInvalid, 0},
        {"K", SizeParse::kInvalid, 0},
        {"-1", SizeParse::kInvalid, 0},
        {"+1", SizeParse::kInvalid, 0},
        {" 1", SizeParse::kInvalid, 0},
        {"1p", SizeParse::kInvalidSuffix, 0},  // lower case only up to t
        {"1e", SizeParse::kInvalidSuffix, 0},
        {"1x", SizeParse::kInvalidSuffix, 0},
        {"1KB", SizeParse::kInvalidSuffix, 0},
        {"1 ", SizeParse::kInvalidSuffix, 0},
        {"0x10", SizeParse::kInvalidSuffix, 0},
        {"1%%", SizeParse::kInvalidSuffix, 0},
    };
    expect_readings(cases, SizeParse::kOk, parse_buffer_size);
}

TEST(SizeParsing, ShareOfPhysicalMemory) {
    // The expected total is worked out from the page count and page size, independently of the
    // parser. It is a multiple of the page size, so halving it below loses nothing.
    const std::size_t memory =
        static_cast<std::size_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    // none starts at 1 so that the expected 0 must really have been stored; the other two start at
    // 0 for the same reason.
    std::size_t all = 0, half = 0, none = 1;
    ASSERT_EQ(parse_buffer_size("100%", all), SizeParse::kOk);
    ASSERT_EQ(parse_buffer_size("50%", half), SizeParse::kOk);
    ASSERT_EQ(parse_buffer_size("0%", none), SizeParse::kOk);
    EXPECT_EQ(all, memory);
    EXPECT_EQ(half, memory / 2);
    EXPECT_EQ(none, 0u);
    std::size_t bytes = 0;
    // Here the percentage itself is SIZE_MAX, so the share cannot be represented and must be
    // reported rather than wrapped round.
    EXPECT_EQ(parse_buffer_size("18446744073709551615%", bytes), SizeParse::kTooLarge);
}

TEST(SizeParsing, SuffixPowers) {
    // The power is that of 1024, so M gives 2 for 1024 * 1024, and -1 means the character is no
    // such suffix. b and % give -1 although buffer sizes accept them, since neither stands for a
    // power of 1024.
    const struct {
        char suffix;
        int power;
    } cases[] = {{'K', 1},  {'k', 1},  {'M', 2},  {'m', 2},  {'G', 3},  {'g', 3},
                 {'T', 4},  {'t', 4},  {'P', 5},  {'E', 6},  {'Z', 7},  {'Y', 8},
                 {'p', -1}, {'y', -1}, {'b', -1}, {'%', -1}, {'\0', -1}};
    // The suffix is printed as a number so that the NUL case is readable in a failure message.
    for (const auto &c : cases)
        EXPECT_EQ(binary_suffix_power(c.suffix), c.power) << "suffix " << int(c.suffix);
}

TEST(SizeParsing, BatchSizes) {
    // 2147483647 is INT_MAX and the next number up is too large. Suffixes do not exist here, so 2K
    // is plainly kInvalid, where a buffer size would take it.
    const Case<SizeParse, int> cases[] = {
        {"2", SizeParse::kOk, 2},
        {"16", SizeParse::kOk, 16},
        {"2147483647", SizeParse::kOk, INT_MAX},
        {"2147483648", SizeParse::kTooLarge, 0},
        {"99999999999999999999", SizeParse::kTooLarge, 0},
        {"1", SizeParse::kInvalid, 0},  // a merge needs two runs
        {"0", SizeParse::kInvalid, 0},
        {"2K", SizeParse::kInvalid, 0},
        {"+2", SizeParse::kInvalid, 0},
        {" 2", SizeParse::kInvalid, 0},
        {"", SizeParse::kInvalid, 0},
    };
    expect_readings(cases, SizeParse::kOk, parse_batch_size);
}

TEST(SizeParsing, ThreadCounts) {
    // A count too big for unsigned is clamped instead of refused: 4294967296 is 2^32 and reads as
    // UINT_MAX. Clamping does not end the check, so a long number with a trailing x is still a bad
    // suffix. Leading blanks and a single plus are allowed, but a minus is not.
    const Case<SizeParse, unsigned> cases[] = {
        {"4", SizeParse::kOk, 4},
        {" \t+4", SizeParse::kOk, 4},
        {"0", SizeParse::kOk, 0},  // for the caller to refuse
        {"4294967295", SizeParse::kOk, UINT_MAX},
        {"4294967296", SizeParse::kOk, UINT_MAX},
        {"99999999999999999999", SizeParse::kOk, UINT_MAX},
        {"4x", SizeParse::kInvalidSuffix, 0},
        {"4 ", SizeParse::kInvalidSuffix, 0},
        {"99999999999999999999x", SizeParse::kInvalidSuffix, 0},
        {"-1", SizeParse::kInvalid, 0},
        {"+", SizeParse::kInvalid, 0},
        {"++4", SizeParse::kInvalid, 0},
        {" ", SizeParse::kInvalid, 0},
        {"", SizeParse::kInvalid, 0},
    };
    expect_readings(cases, SizeParse::kOk, parse_thread_count);
}

TEST(SizeParsing, EnvironmentSettings) {
    constexpr const char *kName = "TREE01_CLI_TEST_SIZE";
    // A null text leaves the setting unset.
    const Case<SizeReading, std::size_t> cases[] = {
        {nullptr, SizeReading::kAbsent, 0},
        {"", SizeReading::kAbsent, 0},
        {"0", SizeReading::kSize, 0},
        {"123", SizeReading::kSize, 123},  // a bare number counts bytes here
        {"4k", SizeReading::kSize, 4 * KiB},
        {"4K", SizeReading::kSize, 4 * KiB},
        {"2m", SizeReading::kSize, 2 * KiB * KiB},
        {"1g", SizeReading::kSize, KiB * KiB * KiB},
        {"262144G", SizeReading::kSize, kLargestSize},
        {"281474976710656", SizeReading::kSize, kLargestSize},
        {"262145G", SizeReading::kTooLarge, 0},
        {"281474976710657", SizeReading::kTooLarge, 0},
        {"99999999999999999999999", SizeReading::kTooLarge, 0},
        {"99999999999999999999999x", SizeReading::kMalformed, 0},  // the rest is still read
        {"1T", SizeReading::kMalformed, 0},
        {"1b", SizeReading::kMalformed, 0},
        {"1KK", SizeReading::kMalformed, 0},
        {" 1", SizeReading::kMalformed, 0},
        {"1 ", SizeReading::kMalformed, 0},
        {"+1", SizeReading::kMalformed, 0},
        {"-1", SizeReading::kMalformed, 0},
        {"M", SizeReading::kMalformed, 0},
    };
    // Puts each text into the environment first, so that a reader taking a variable's name fits
    // the read(text, value) shape expect_readings calls.
    expect_readings(cases, SizeReading::kSize, [&](const char *text, std::size_t &bytes) {
        // Clearing the variable matters even for the first case, as the test process may have
        // inherited one of that name.
        if (text == nullptr)
            unsetenv(kName);
        else
            setenv(kName, text, 1);
        return read_size_setting(kName, bytes);
    });
    // The environment belongs to the whole process, so the last case's text would otherwise stay
    // set for later tests.
    unsetenv(kName);
}

}  // namespace
}  // namespace tree01_sort
