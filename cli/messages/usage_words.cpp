// See usage_words.h. The words follow those of the usual sort command and of getopt_long,
// naming each option in the form the user gave it.
#include "cli/messages/usage_words.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "cli/messages/diagnostics.h"

namespace tree01_sort {

namespace {

// Why an option of sort's is refused, by kind.
const char *refusal_reason(FailureKind kind) {
    // Each refusal kind needs a case here. The null of the default would otherwise reach
    // describe_refusal's `%s`, which must not be given one.
    switch (kind) {
        case FailureKind::kRefusedOrdering:
            return "sorts whole lines in byte order only";
        case FailureKind::kRefusedChecking:
            return "sorts; it does not check whether input is sorted";
        case FailureKind::kRefusedCompression:
            return "does not compress its temporary files";
        case FailureKind::kRefusedDebugging:
            return "has no keys or locale rules to annotate";
        case FailureKind::kRefusedFileList:
            return "reads only the files named as operands";
        default:
            return nullptr;
    }
}

// A long option when there is no letter, with its argument when one was given.
void describe_refusal(char *out, std::size_t size, const Failure &failure) {
    const char *reason = refusal_reason(failure.kind);
    // A zero letter marks a refusal by long name, which must then have `name` set. With name
    // "check" and detail "quiet" the words begin "option '--check=quiet'"; a null detail drops the
    // equals sign too, while an empty one keeps it.
    if (failure.letter == 0) {
        std::snprintf(out, size, "option '--%s%s%s' is not supported: %s %s", failure.name,
                      failure.detail != nullptr ? "=" : "",
                      failure.detail != nullptr ? failure.detail : "", kProgramName, reason);
    } else {
        std::snprintf(out, size, "option '-%c' is not supported: %s %s", failure.letter,
                      kProgramName, reason);
    }
}

// The long options that `spelled` (--NAME or --NAME=VALUE) abbreviates, in the table's order.
void append_abbreviated(char *out, std::size_t size, const char *spelled, const option *table) {
    // The two leading dashes are skipped without being looked at, so `spelled` must have them.
    const char *name = spelled + 2;
    // Only the part before an equals sign is compared: "--ver=1" gives a length of 3 and matches
    // the entries that begin with "ver".
    const std::size_t length = std::strcspn(name, "=");
    // The table ends at the entry with a null name; a null table adds nothing.
    for (const option *entry = table; entry != nullptr && entry->name != nullptr; ++entry) {
        if (std::strncmp(entry->name, name, length) != 0) continue;
        // The end is found afresh for each entry, so `out` must already hold a terminated string.
        // snprintf cuts a choice that does not fit and still terminates, which keeps `used` below
        // `size`.
        const std::size_t used = std::strlen(out);
        std::snprintf(out + used, size - used, " '--%s'", entry->name);
    }
}

// "invalid NAME 'VALUE': PROBLEM", the value quoted as a file name would be, so that blanks
// show and control bytes stay on the line.
void describe_setting_failure(char *out, std::size_t size, const char *name, const char *value,
                              const char *problem) {
    char quoted[512] = "";
    append_quoted_name(quoted, sizeof quoted, value != nullptr ? value : "");
    // Quotes are added only when the quoted form does not already open with one, so that the value
    // is not wrapped twice.
    const char *quote = quoted[0] == '\'' || quoted[0] == '"' ? "" : "'";
    std::snprintf(out, size, "invalid %s %s%s%s: %s", name, quote, quoted, quote, problem);
}

// The result is either a literal or `bound` itself, so the caller must keep `bound` alive until
// the words have been composed.
const char *size_problem(const Failure &failure, char *bound, std::size_t size) {
    switch (failure.kind) {
        case FailureKind::kSettingMalformed:
            return "expected bytes, or a number with K, M or G";
        case FailureKind::kHeapBelowMinimum:
            // `need` is in bytes, and the shift gives whole MiB, rounding down: 268435456 is shown
            // as 256M.
            std::snprintf(bound, size, "the Lisp heap needs at least %zuM", failure.need >> 20);
            return bound;
        case FailureKind::kHeapAboveLimit:
            std::snprintf(bound, size, "more than the heap limit of %zuM", failure.need >> 20);
            return bound;
        default:
            // kSettingTooLarge comes here, with its limit in whole GiB: 4294967296 bytes is shown
            // as 4G.
            std::snprintf(bound, size, "at most %zuG", failure.need >> 30);
            return bound;
    }
}

}  // namespace

// The test relies on the order of FailureKind: a new usage kind must be declared between these
// two, and given a case in describe_usage_failure, or it gets an empty message.
bool is_usage_failure(FailureKind kind) {
    return kind >= FailureKind::kLongOptionNeedsArgument && kind <= FailureKind::kHeapAboveLimit;
}

// A narrower range within the one above, again by declaration order. Refused options and bad
// argument values lie after kInvalidOption and so get no pointer.
bool shows_help_pointer(FailureKind kind) {
    return kind >= FailureKind::kLongOptionNeedsArgument && kind <= FailureKind::kInvalidOption;
}

void describe_usage_failure(char *out, std::size_t size, const Failure &failure) {
    // A null must not reach `%s`, so absent texts become empty ones here. The helpers that take
    // `failure` or its detail directly check for a missing detail themselves.
    const char *name = failure.name != nullptr ? failure.name : "";
    const char *detail = failure.detail != nullptr ? failure.detail : "";
    switch (failure.kind) {
        case FailureKind::kLongOptionNeedsArgument:
            std::snprintf(out, size, "option '--%s' requires an argument", name);
            return;
        case FailureKind::kShortOptionNeedsArgument:
            std::snprintf(out, size, "option requires an argument -- '%c'", failure.letter);
            return;
        case FailureKind::kAmbiguousOption: {
            // Must start empty, because append_abbreviated looks for the end of the text already
            // there.
            char choices[2048] = "";
            append_abbreviated(choices, sizeof choices, name, failure.long_options);
            // No blank follows the colon, since each choice brings its own in front.
            std::snprintf(out, size, "option '%s' is ambiguous; possibilities:%s", name, choices);
            return;
        }
        case FailureKind::kUnrecognizedOption:
            std::snprintf(out, size, "unrecognized option '%s'", name);
            return;
        case FailureKind::kOptionTakesNoArgument:
            std::snprintf(out, size, "option '--%s' doesn't allow an argument", name);
            return;
        case FailureKind::kInvalidOption:
            std::snprintf(out, size, "invalid option -- '%c'", failure.letter);
            return;
        case FailureKind::kRefusedOrdering:
        case FailureKind::kRefusedChecking:
        case FailureKind::kRefusedCompression:
        case FailureKind::kRefusedDebugging:
        case FailureKind::kRefusedFileList:
            describe_refusal(out, size, failure);
            return;
        case FailureKind::kArgumentInvalid:
        // Only the first line is the same for both; describe_usage_note adds the minimum for the
        // batch size.
        case FailureKind::kBatchSizeBelowMinimum:
            std::snprintf(out, size, "invalid %s argument '%s'", name, detail);
            return;
        case FailureKind::kArgumentSuffixInvalid:
            std::snprintf(out, size, "invalid suffix in %s argument '%s'", name, detail);
            return;
        case FailureKind::kArgumentTooLarge:
        case FailureKind::kBatchSizeTooLarge:
            std::snprintf(out, size, "%s argument '%s' too large", name, detail);
            return;
        case FailureKind::kNoThreads:
            std::snprintf(out, size, "number in parallel must be nonzero");
            return;
        case FailureKind::kOutputFiles:
            std::snprintf(out, size, "multiple output files specified");
            return;
        case FailureKind::kSettingMalformed:
        case FailureKind::kSettingTooLarge:
        case FailureKind::kHeapBelowMinimum:
        case FailureKind::kHeapAboveLimit: {
            // Declared here because size_problem may return a pointer into it, which
            // describe_setting_failure then reads.
            char bound[64];
            describe_setting_failure(out, size, name, failure.detail,
                                     size_problem(failure, bound, sizeof bound));
            return;
        }
        default:
            // Any other kind still leaves a terminated, empty string in `out`.
            std::snprintf(out, size, "%s", "");
            return;
    }
}

// `out` is written only when the result is true, so a caller must not read it after false.
bool describe_usage_note(char *out, std::size_t size, const Failure &failure) {
    const char *name = failure.name != nullptr ? failure.name : "";
    if (failure.kind == FailureKind::kBatchSizeTooLarge) {
        std::snprintf(out, size, "maximum %s argument with current rlimit is %zu", name,
                      failure.need);
        return true;
    }
    if (failure.kind == FailureKind::kBatchSizeBelowMinimum) {
        // `need` is a plain count here, printed unscaled, unlike the byte sizes in size_problem.
        std::snprintf(out, size, "minimum %s argument is '%zu'", name, failure.need);
        return true;
    }
    return false;
}

}  // namespace tree01_sort
