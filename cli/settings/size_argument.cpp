// See size_argument.h.
#include "cli/settings/size_argument.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tree01_sort {

namespace {

// Gives 0 when sysconf fails or reports nothing usable, and a `%` size then comes out as 0 bytes.
std::size_t physical_memory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return 0;
    return static_cast<std::size_t>(pages) * static_cast<std::size_t>(page_size);
}

// Digits only: no sign, no space, no base prefix.
SizeParse parse_whole_number(const char *text, unsigned long long &number, char *&rest) {
    // strtoull would itself skip blanks and take a sign, so the first character is checked here;
    // empty text fails too. `rest` is not set on this return, so callers leave before reading it.
    if (*text < '0' || *text > '9') return SizeParse::kInvalid;
    // strtoull sets errno on overflow but never clears it, so an old ERANGE would make a good
    // number look too large.
    errno = 0;
    number = std::strtoull(text, &rest, 10);
    return errno == ERANGE ? SizeParse::kTooLarge : SizeParse::kOk;
}

}  // namespace

int binary_suffix_power(char suffix) {
    const char *letters = "KMGTPEZY";
    const char *found = std::strchr(letters, suffix);
    // strchr also finds the string's own terminator, which would give '\0' the power 9 without the
    // first test.
    if (suffix != '\0' && found != nullptr) return static_cast<int>(found - letters) + 1;
    switch (suffix) {
        case 'k':
            return 1;
        case 'm':
            return 2;
        case 'g':
            return 3;
        case 't':
            return 4;
        default:
            return -1;
    }
}

// `bytes` is written only on kOk. For example, "3b" gives 3, "3" gives 3072 and "3M" gives
// 3145728.
SizeParse parse_buffer_size(const char *text, std::size_t &bytes) {
    unsigned long long number = 0;
    char *rest = nullptr;
    const SizeParse digits = parse_whole_number(text, number, rest);
    if (digits != SizeParse::kOk) return digits;
    if (rest[0] != '\0' && rest[1] != '\0') return SizeParse::kInvalidSuffix;
    if (rest[0] == '%') {
        // Worked out in floating point because the product may pass what an integer holds: shares
        // above 100% are accepted.
        const long double share = static_cast<long double>(physical_memory()) * number / 100;
        if (share >= static_cast<long double>(SIZE_MAX)) return SizeParse::kTooLarge;
        bytes = static_cast<std::size_t>(share);
        return SizeParse::kOk;
    }
    int power = 1;
    if (rest[0] == 'b') {
        power = 0;
    } else if (rest[0] != '\0') {
        power = binary_suffix_power(rest[0]);
        if (power < 0) return SizeParse::kInvalidSuffix;
    }
    for (int i = 0; i < power; ++i) {
        // Tested before each multiplication, so the product never wraps. With 64-bit sizes "15E"
        // fits, "16E" stops at its last step, and "0Y" stays 0.
        if (number > SIZE_MAX / 1024) return SizeParse::kTooLarge;
        number *= 1024;
    }
    if (number > SIZE_MAX) return SizeParse::kTooLarge;
    bytes = static_cast<std::size_t>(number);
    return SizeParse::kOk;
}

SizeParse parse_batch_size(const char *text, int &runs) {
    unsigned long long number = 0;
    char *rest = nullptr;
    const SizeParse digits = parse_whole_number(text, number, rest);
    if (digits != SizeParse::kOk) return digits;
    // Trailing characters of any kind are refused, since a count of runs has no units.
    if (*rest != '\0' || number < kSmallestBatchSize) return SizeParse::kInvalid;
    if (number > INT_MAX) return SizeParse::kTooLarge;
    runs = static_cast<int>(number);
    return SizeParse::kOk;
}

SizeParse parse_thread_count(const char *text, unsigned &threads) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    // One plus at most, with a digit right after it: "++4" and "+ 4" are both invalid.
    if (*text == '+') ++text;
    unsigned long long number = 0;
    char *rest = nullptr;
    const SizeParse digits = parse_whole_number(text, number, rest);
    if (digits == SizeParse::kInvalid) return digits;
    // More threads than can be counted asks for no limit at all.
    if (digits == SizeParse::kTooLarge) number = UINT_MAX;
    // Checked after the overflow case, where `rest` still points past the digits, so an enormous
    // number with trailing text is refused rather than clamped.
    if (*rest != '\0') return SizeParse::kInvalidSuffix;
    // UINT_MAX equals kNoThreadLimit, so a clamped count reads as no limit.
    threads = number > UINT_MAX ? UINT_MAX : static_cast<unsigned>(number);
    return SizeParse::kOk;
}

}  // namespace tree01_sort
