// See size_setting.h.
#include "cli/settings/size_setting.h"

#include <cstdio>
#include <cstdlib>

#include "cli/settings/size_argument.h"

namespace tree01_sort {

namespace {

// Settings take bytes, or K, M or G in either case.
std::size_t suffix_scale(char suffix) {
    if (suffix == '\0') return 1;
    const int power = binary_suffix_power(suffix);
    // Each power is ten bits of shift, so M gives 1 << 20. The result 0 marks a suffix that
    // settings do not take, such as T.
    return power >= 1 && power <= 3 ? std::size_t{1} << (10 * power) : 0;
}

}  // namespace

bool environment_sets(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// `bytes` is written only for kSize. A malformed value is reported as such even when its digits
// are also too large.
SizeReading read_size_setting(const char *name, std::size_t &bytes) {
    if (!environment_sets(name)) return SizeReading::kAbsent;
    const char *text = std::getenv(name);
    const char *p = text;
    if (*p < '0' || *p > '9') return SizeReading::kMalformed;
    std::size_t number = 0;
    bool too_large = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Past the largest size the digits still count, so that the rest is still checked.
        number = too_large ? number : number * 10 + static_cast<std::size_t>(*p - '0');
        // Once set, this stops `number` growing. Before that it is at most 2^48, so the next
        // multiplication by ten cannot overflow 64 bits.
        too_large = too_large || number > kLargestSize;
    }
    const std::size_t scale = suffix_scale(*p);
    if (scale == 0 || (*p != '\0' && p[1] != '\0')) return SizeReading::kMalformed;
    // Dividing the bound avoids overflow in the product below: "262144G" is exactly 2^48 and
    // passes, "262145G" does not.
    if (too_large || number > kLargestSize / scale) return SizeReading::kTooLarge;
    bytes = number * scale;
    return SizeReading::kSize;
}

// Any reading other than kTooLarge is worded as malformed, so call this only after a refusal.
Failure size_setting_failure(const char *name, SizeReading reading) {
    return setting_failure(reading == SizeReading::kTooLarge ? FailureKind::kSettingTooLarge
                                                             : FailureKind::kSettingMalformed,
                           name, kLargestSize);
}

Failure setting_failure(FailureKind kind, const char *name, std::size_t bound) {
    Failure failure = named_failure(kind, name, std::getenv(name));
    failure.need = bound;
    return failure;
}

}  // namespace tree01_sort
