// The one value a failure of the command travels as, from the room that meets it to the one
// place that reports it. It holds no text: the message is composed only when it is reported,
// in the words the command has always used. Trivially copyable, with nothing to free, so it
// may be live while the runtime unwinds and may be returned from any room.
#pragma once

#include <cstddef>

namespace tree01_sort {

enum class FailureKind : unsigned char {
    kNone,
    kMemory,         // "memory exhausted"
    kCannotRead,     // "cannot read: NAME: REASON", a FILE operand checked before reading
    kStat,           // "stat failed: NAME: REASON"
    kOpen,           // "open failed: NAME: REASON"
    kRead,           // "read failed: NAME: REASON"
    kWrite,          // "write failed: NAME: REASON"; no name: standard output
    kTemporaryFile,  // "cannot create temporary file in 'DIRECTORY': REASON"
};

struct [[nodiscard]] Failure {
    FailureKind kind;
    int error_number;
    // Not owned. It names an input, a chosen directory or a registered temporary file, all of
    // which outlive the report: a temporary file is never removed on the way to one.
    const char *name;
    int exit_status;  // what the command ends with once this is reported

    bool failed() const { return kind != FailureKind::kNone; }
};

inline constexpr int kFailureStatus = 2;

inline constexpr Failure no_failure() {
    return Failure{FailureKind::kNone, 0, nullptr, 0};
}
inline constexpr Failure memory_failure() {
    return Failure{FailureKind::kMemory, 0, nullptr, kFailureStatus};
}
inline constexpr Failure file_failure(FailureKind kind, const char *name, int error_number) {
    return Failure{kind, error_number, name, kFailureStatus};
}

// The message for `failure` into `out` (capacity `size`, always NUL-terminated).
void describe_failure(char *out, std::size_t size, const Failure &failure);

// Reports `failure` in one line (diagnostics.h) and returns its exit status.
int report_failure(const Failure &failure);

}  // namespace tree01_sort
