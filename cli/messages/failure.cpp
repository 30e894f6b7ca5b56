// See failure.h.
#include "cli/messages/failure.h"

#include <cstdio>
#include <cstring>

#include "cli/messages/diagnostics.h"

namespace tree01_sort {

namespace {

// A directory is always named in quotes, even a plain one, so that the sentence around it
// reads unambiguously.
void describe_creation_failure(char *out, std::size_t size, const char *directory,
                               int error_number) {
    std::snprintf(out, size, "cannot create temporary file in ");
    const char *reason = std::strerror(error_number);
    const std::size_t reason_room = std::strlen(reason) + 4;
    const std::size_t start = std::strlen(out);
    append_quoted_name(out, size > reason_room ? size - reason_room : 0, directory);
    if (out[start] != '\'' && out[start] != '"' && std::strlen(out) + 3 < size) {
        std::memmove(out + start + 1, out + start, std::strlen(out + start) + 1);
        out[start] = '\'';
        std::strcat(out, "'");
    }
    const std::size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, ": %s", reason);
}

// The words a failure about a named file begins with.
const char *file_verb(FailureKind kind) {
    switch (kind) {
        case FailureKind::kCannotRead:
            return "cannot read";
        case FailureKind::kStat:
            return "stat failed";
        case FailureKind::kOpen:
            return "open failed";
        case FailureKind::kRead:
            return "read failed";
        case FailureKind::kWrite:
            return "write failed";
        default:
            return "";
    }
}

}  // namespace

void describe_failure(char *out, std::size_t size, const Failure &failure) {
    switch (failure.kind) {
        case FailureKind::kNone:
            std::snprintf(out, size, "%s", "");
            return;
        case FailureKind::kMemory:
            std::snprintf(out, size, "memory exhausted");
            return;
        case FailureKind::kCannotRead:
        case FailureKind::kStat:
        case FailureKind::kOpen:
        case FailureKind::kRead:
            describe_file_failure(out, size, file_verb(failure.kind), failure.name,
                                  failure.error_number);
            return;
        case FailureKind::kWrite:
            if (failure.name == nullptr)
                describe_write_failure(out, size, failure.error_number);
            else
                describe_file_failure(out, size, file_verb(failure.kind), failure.name,
                                      failure.error_number);
            return;
        case FailureKind::kTemporaryFile:
            describe_creation_failure(out, size, failure.name, failure.error_number);
            return;
    }
}

int report_failure(const Failure &failure) {
    char line[4096];
    describe_failure(line, sizeof line, failure);
    report(line);
    return failure.exit_status;
}

}  // namespace tree01_sort
