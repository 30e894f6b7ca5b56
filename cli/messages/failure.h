// The one value a failure of the command travels as, from the room that meets it to the one
// place that reports it. It holds no text of the command's: the message is composed only when
// it is reported, in the words the command has always used. Trivially copyable, with nothing
// to free, so it may be live while the runtime unwinds and may be returned from any room.
#pragma once

#include <cstddef>
#include <type_traits>

struct option;  // getopt_long's table of long options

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

    // The command line's mistakes that getopt_long finds, each followed by the line that
    // points at --help. NAME is a long option's name, or the argument as spelled.
    kLongOptionNeedsArgument,   // "option '--NAME' requires an argument"
    kShortOptionNeedsArgument,  // "option requires an argument -- 'LETTER'"
    kAmbiguousOption,           // "option 'NAME' is ambiguous; possibilities: '--A' '--B'"
    kUnrecognizedOption,        // "unrecognized option 'NAME'"
    kOptionTakesNoArgument,     // "option '--NAME' doesn't allow an argument"
    kInvalidOption,             // "invalid option -- 'LETTER'"
    // An option of sort's this command cannot honour, by LETTER or as --NAME[=DETAIL]:
    // "option '-LETTER' is not supported: tree01-sort REASON", one kind per reason.
    kRefusedOrdering,
    kRefusedChecking,
    kRefusedCompression,
    kRefusedDebugging,
    kRefusedFileList,
    // An option's argument: NAME is the option as given, DETAIL the argument.
    kArgumentInvalid,        // "invalid NAME argument 'DETAIL'"
    kArgumentSuffixInvalid,  // "invalid suffix in NAME argument 'DETAIL'"
    kArgumentTooLarge,       // "NAME argument 'DETAIL' too large"
    kBatchSizeTooLarge,      // as above, then "maximum NAME argument with current rlimit is NEED"
    kBatchSizeBelowMinimum,  // "invalid NAME argument 'DETAIL'", then "minimum ... is 'NEED'"
    kNoThreads,              // "number in parallel must be nonzero"
    kOutputFiles,            // "multiple output files specified"

    // A size setting in the environment: NAME the variable, DETAIL its value.
    kSettingMalformed,  // "invalid NAME 'DETAIL': expected bytes, or a number with K, M or G"
    kSettingTooLarge,   // "invalid NAME 'DETAIL': at most NEED" (in GiB)
    kHeapBelowMinimum,  // "invalid NAME 'DETAIL': the Lisp heap needs at least NEED" (in MiB)
    kHeapAboveLimit,    // "invalid NAME 'DETAIL': more than the heap limit of NEED" (in MiB)

    // A resource limit the runtime cannot start under, HAVE bytes where NEED are needed:
    // "cannot start: the stack limit (ulimit -s) of HAVE KiB is below the NEED KiB needed".
    kStackLimit,
    kDataLimit,
    kAddressSpaceLimit,

    // The module. NAME is its path; DETAIL the other path looked at.
    kModuleLocationUnknown,    // "cannot find tree01.fas: the command's own location is ..."
    kModuleNotFound,           // "cannot find tree01.fas: neither NAME nor DETAIL is readable..."
    kModuleUnreadable,         // "cannot read the module: NAME: REASON"
    kModuleIsDirectory,        // "cannot load the module NAME: it is a directory"
    kModuleNotSharedObject,    // "...: it is not a shared object"
    kModuleNotForThisMachine,  // "...: it is not an x86-64 shared object"
    kModuleTruncated,          // "...: it is truncated"
    kModuleEntryMissing,       // "cannot find the loaded module's entry"

    // The runtime. DETAIL is the runtime's own text.
    kCollectorGaveUp,  // "the collector failed[: DETAIL]"
    kBootFailed,       // "cannot start: the runtime's initialization failed" and DETAIL
    // A Lisp condition that is not the command's: DETAIL, DETAIL_SIZE bytes, is its report
    // folded to one line ("unknown failure" when empty).
    kCondition,

    // No words: the loaded code quit with EXIT_STATUS.
    kLoadedCodeQuit,
};

inline constexpr FailureKind kLastFailureKind = FailureKind::kLoadedCodeQuit;

struct [[nodiscard]] Failure {
    FailureKind kind;
    char letter;  // a short option the words name
    int error_number;
    // Not owned, and neither is `detail`. A name is an input, a chosen directory, a
    // registered temporary file, an argument in argv, an environment variable or the
    // module's path, all of which outlive the report: a temporary file is never removed on
    // the way to one. The detail is a second such text, or text that is not the command's
    // own (the runtime's boot report, the collector's reason, a Lisp condition's report) in
    // a buffer kept until the report is made.
    const char *name;
    const char *detail;
    std::size_t detail_size;     // of a condition's report, which may hold NUL bytes
    std::size_t have, need;      // the sizes the words give
    const option *long_options;  // the table an ambiguous abbreviation is looked up in
    int exit_status;             // what the command ends with once this is reported

    bool failed() const { return kind != FailureKind::kNone; }
};

// What lets it be returned through frames the runtime may unwind.
static_assert(std::is_trivially_copyable_v<Failure> && std::is_trivially_destructible_v<Failure>);

inline constexpr int kFailureStatus = 2;

inline constexpr Failure no_failure() {
    return Failure{FailureKind::kNone, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, 0};
}
// A failure whose words need none of the fields.
inline constexpr Failure plain_failure(FailureKind kind) {
    return Failure{kind, 0, 0, nullptr, nullptr, 0, 0, 0, nullptr, kFailureStatus};
}
inline constexpr Failure memory_failure() {
    return plain_failure(FailureKind::kMemory);
}
inline constexpr Failure file_failure(FailureKind kind, const char *name, int error_number) {
    Failure failure = plain_failure(kind);
    failure.name = name;
    failure.error_number = error_number;
    return failure;
}
inline constexpr Failure named_failure(FailureKind kind, const char *name,
                                       const char *detail = nullptr) {
    Failure failure = plain_failure(kind);
    failure.name = name;
    failure.detail = detail;
    return failure;
}
inline constexpr Failure letter_failure(FailureKind kind, char letter) {
    Failure failure = plain_failure(kind);
    failure.letter = letter;
    return failure;
}
inline constexpr Failure size_failure(FailureKind kind, std::size_t have, std::size_t need) {
    Failure failure = plain_failure(kind);
    failure.have = have;
    failure.need = need;
    return failure;
}
// Text that is not the command's own, in a buffer kept until the report.
inline constexpr Failure text_failure(FailureKind kind, const char *detail,
                                      std::size_t detail_size) {
    Failure failure = plain_failure(kind);
    failure.detail = detail;
    failure.detail_size = detail_size;
    return failure;
}
inline constexpr Failure ending_failure(FailureKind kind, int exit_status) {
    Failure failure = plain_failure(kind);
    failure.exit_status = exit_status;
    return failure;
}

// The message for `failure` into `out` (capacity `size`, always NUL-terminated), the lines
// after the first not included; returns its length, which counts any NUL bytes a condition's
// report holds.
std::size_t describe_failure(char *out, std::size_t size, const Failure &failure);

// The line some failures add after their message, into `out`; false when there is none.
bool describe_failure_note(char *out, std::size_t size, const Failure &failure);

// Reports `failure` in its lines (diagnostics.h), with the pointer to --help after a mistake
// in the command line, and returns its exit status. A kind with no words writes nothing, and
// no_failure() reports nothing and returns 0.
int report_failure(const Failure &failure);
// As report_failure, to `fd` (the real standard error while the boot borrows descriptor 2).
int report_failure_to(int fd, const Failure &failure);

}  // namespace tree01_sort
