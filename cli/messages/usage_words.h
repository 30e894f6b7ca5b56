// The words of the command line's failures and of the size settings in the environment, for
// describe_failure (failure.h), which is their only caller.
#pragma once

#include <cstddef>

#include "cli/messages/failure.h"

namespace tree01_sort {

// Whether `kind` is a failure of the command line or of a size setting.
bool is_usage_failure(FailureKind kind);

// Whether the line that points at --help follows the message.
bool shows_help_pointer(FailureKind kind);

// The message of a usage failure into `out` (capacity `size`, always NUL-terminated).
void describe_usage_failure(char *out, std::size_t size, const Failure &failure);

// The line after it, for the kinds that have one; false for the others.
bool describe_usage_note(char *out, std::size_t size, const Failure &failure);

}  // namespace tree01_sort
