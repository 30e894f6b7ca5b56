// Reading a size from an environment setting: decimal digits and at most one suffix, K, M or
// G in either case, with nothing around them (no blanks, no sign), and no value past what
// any heap on this machine could be.
#pragma once

#include <cstddef>

#include "cli/messages/failure.h"

namespace tree01_sort {

// 256 TiB: more than a process's address space on x86-64, and far below the point where the
// runtime's signed sizes would turn negative.
inline constexpr std::size_t kLargestSize = std::size_t{1} << 48;

// Whether `name` is set to anything but an empty string.
bool environment_sets(const char *name);

enum class SizeReading { kAbsent, kSize, kMalformed, kTooLarge };

// kAbsent when `name` is unset or empty; kSize with `bytes` set when it is a size.
SizeReading read_size_setting(const char *name, std::size_t &bytes);

// The setting `name` refused for the reading's problem (kMalformed or kTooLarge), naming its
// value as the environment holds it.
Failure size_setting_failure(const char *name, SizeReading reading);

// The setting `name` refused as `kind`, naming its value as the environment holds it, with
// `bound` the size its words give.
Failure setting_failure(FailureKind kind, const char *name, std::size_t bound);

}  // namespace tree01_sort
