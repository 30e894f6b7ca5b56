// See failure.h.
#include "cli/messages/failure.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/messages/diagnostics.h"
#include "cli/messages/usage_words.h"

namespace tree01_sort {

namespace {

constexpr std::size_t kKiB = 1024;

// A directory is always named in quotes, even a plain one, so that the sentence around it
// reads unambiguously.
void describe_creation_failure(char *out, std::size_t size, const char *directory,
                               int error_number) {
    std::snprintf(out, size, "cannot create temporary file in ");
    const char *reason = std::strerror(error_number);
    // Room for the colon, the space and the two quotes that may be added below. The capacity
    // passed on already includes the NUL, so a plain name cut to fit, its quotes and the whole
    // reason together fill the buffer exactly.
    const std::size_t reason_room = std::strlen(reason) + 4;
    const std::size_t start = std::strlen(out);
    append_quoted_name(out, size > reason_room ? size - reason_room : 0, directory);
    // A plain name comes back bare and cannot itself begin with a quote character, so its first
    // byte tells whether quotes are still needed: /tmp is turned into '/tmp'. The length test
    // makes sure that two more characters and the NUL fit before anything is moved.
    if (out[start] != '\'' && out[start] != '"' && std::strlen(out) + 3 < size) {
        // Shifts the name right by one byte, its NUL included, so that the strcat below still
        // finds a terminated string. The ranges overlap, which is why this is memmove.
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
        case FailureKind::kModuleUnreadable:
            return "cannot read the module";
        default:
            return "";
    }
}

// Which limit a refused start names, and the command that sets it.
struct ResourceLimit {
    const char *what;
    const char *command;
};

// The address space is the default case, so a new limit kind added to describe_failure needs its
// own case here or it would be reported as ulimit -v.
ResourceLimit resource_limit(FailureKind kind) {
    switch (kind) {
        case FailureKind::kStackLimit:
            return {"stack", "ulimit -s"};
        case FailureKind::kDataLimit:
            return {"data size", "ulimit -d"};
        default:
            return {"address space", "ulimit -v"};
    }
}

// What is wrong with a file that is no loadable module.
const char *module_problem(FailureKind kind) {
    switch (kind) {
        case FailureKind::kModuleIsDirectory:
            return "it is a directory";
        case FailureKind::kModuleNotSharedObject:
            return "it is not a shared object";
        case FailureKind::kModuleNotForThisMachine:
            return "it is not an x86-64 shared object";
        // Stands for kModuleTruncated, the one remaining kind that describe_failure sends here.
        default:
            return "it is truncated";
    }
}

void describe_unloadable_module(char *out, std::size_t size, const char *name, FailureKind kind) {
    // It must start out empty, since append_quoted_name adds to the string it finds there.
    char shown[4096] = "";
    append_quoted_name(shown, sizeof shown, name);
    std::snprintf(out, size, "cannot load the module %s: %s", shown, module_problem(kind));
}

// The report as it was folded, bytes and all; the command's own words when it was empty.
std::size_t describe_condition(char *out, std::size_t size, const Failure &failure) {
    if (failure.detail_size == 0 || failure.detail == nullptr) {
        std::snprintf(out, size, "unknown failure");
        return std::strlen(out);
    }
    // The detail is copied by its stated size, not up to a NUL, so it may contain zero bytes and
    // need not be terminated. Longer text is cut to leave room for the NUL added below.
    const std::size_t length = failure.detail_size < size ? failure.detail_size : size - 1;
    std::memcpy(out, failure.detail, length);
    out[length] = '\0';
    // The copied length is returned instead of a strlen, which would stop at a zero byte inside
    // the detail.
    return length;
}

void describe_runtime_failure(char *out, std::size_t size, const char *name,
                              const Failure &failure) {
    // Here the detail is printed with %s and so has to be NUL-terminated, unlike the one in
    // describe_condition, which goes by its size.
    const char *detail = failure.detail != nullptr ? failure.detail : "";
    switch (failure.kind) {
        case FailureKind::kModuleLocationUnknown:
            std::snprintf(out, size,
                          "cannot find tree01.fas: the command's own location is unknown; set "
                          "TREE01_FAS");
            return;
        // This kind carries two places that were tried, one in the name and the other in the
        // detail.
        case FailureKind::kModuleNotFound:
            std::snprintf(out, size,
                          "cannot find tree01.fas: neither %s nor %s is readable; set TREE01_FAS",
                          name, detail);
            return;
        case FailureKind::kModuleEntryMissing:
            std::snprintf(out, size, "cannot find the loaded module's entry");
            return;
        case FailureKind::kCollectorGaveUp:
            // The collector's own words are added only when there are some, so that the message
            // does not end in a bare colon.
            if (detail[0] != '\0') {
                std::snprintf(out, size, "the collector failed: %s", detail);
            } else {
                std::snprintf(out, size, "the collector failed");
            }
            return;
        case FailureKind::kBootFailed:
            // The detail is the runtime's report condensed, with its own separators.
            std::snprintf(out, size, "cannot start: the runtime's initialization failed%s", detail);
            return;
        default:
            std::snprintf(out, size, "%s", "");
            return;
    }
}

}  // namespace

// Turns a failure into one message without the program's name or a newline, and returns its
// length. Usage failures are handled first, by their own functions; the switch then sorts the rest
// by what they carry: a name with an error number, a pair of sizes, a module's path or a detail.
// Kinds not listed go on to describe_runtime_failure.
std::size_t describe_failure(char *out, std::size_t size, const Failure &failure) {
    // Every kind that names something has its name, but a failure that came back from Lisp
    // holds what loaded code may have put in its condition.
    const char *name = failure.name != nullptr ? failure.name : "";
    if (is_usage_failure(failure.kind)) {
        describe_usage_failure(out, size, failure);
        return std::strlen(out);
    }
    switch (failure.kind) {
        case FailureKind::kMemory:
            std::snprintf(out, size, "memory exhausted");
            break;
        case FailureKind::kCannotRead:
        case FailureKind::kStat:
        case FailureKind::kOpen:
        case FailureKind::kRead:
        case FailureKind::kModuleUnreadable:
            describe_file_failure(out, size, file_verb(failure.kind), name, failure.error_number);
            break;
        case FailureKind::kWrite:
            // A write failure without a name is about standard output. The test looks at
            // failure.name because the local name has already had null replaced by an empty
            // string.
            if (failure.name == nullptr)
                describe_write_failure(out, size, failure.error_number);
            else
                describe_file_failure(out, size, file_verb(failure.kind), name,
                                      failure.error_number);
            break;
        case FailureKind::kTemporaryFile:
            describe_creation_failure(out, size, name, failure.error_number);
            break;
        case FailureKind::kStackLimit:
        case FailureKind::kDataLimit:
        case FailureKind::kAddressSpaceLimit: {
            const ResourceLimit limit = resource_limit(failure.kind);
            // The sizes are held in bytes and shown in whole KiB, rounded down: 8388608 bytes
            // appear as 8192 KiB.
            std::snprintf(out, size,
                          "cannot start: the %s limit (%s) of %zu KiB is below the %zu KiB needed",
                          limit.what, limit.command, failure.have / kKiB, failure.need / kKiB);
            break;
        }
        case FailureKind::kModuleIsDirectory:
        case FailureKind::kModuleNotSharedObject:
        case FailureKind::kModuleNotForThisMachine:
        case FailureKind::kModuleTruncated:
            describe_unloadable_module(out, size, name, failure.kind);
            break;
        case FailureKind::kCondition:
            // Returns directly, because the strlen at the end would lose whatever follows a zero
            // byte in the condition's text.
            return describe_condition(out, size, failure);
        default:
            describe_runtime_failure(out, size, name, failure);
            break;
    }
    return std::strlen(out);
}

bool describe_failure_note(char *out, std::size_t size, const Failure &failure) {
    // For a failure that is not about usage the second call is skipped, and the buffer keeps what
    // it held.
    return is_usage_failure(failure.kind) && describe_usage_note(out, size, failure);
}

int report_failure(const Failure &failure) {
    return report_failure_to(STDERR_FILENO, failure);
}

// Writes up to three lines in order: the message, a note for some usage failures, and the pointer
// to --help. The result is the failure's own exit status, so a caller can report and return in one
// statement.
int report_failure_to(int fd, const Failure &failure) {
    char line[4096];
    const std::size_t length = describe_failure(line, sizeof line, failure);
    // The length is passed along, so a condition's text is written whole even with zero bytes in
    // it. A length of 0 means there is nothing to say, and no line with a bare prefix is written.
    if (length > 0) report_bytes_to(fd, reinterpret_cast<const unsigned char *>(line), length);
    // The buffer is used again for the note, which is possible because the message has already
    // been written out.
    if (describe_failure_note(line, sizeof line, failure)) report_to(fd, line);
    if (shows_help_pointer(failure.kind))
        dprintf(fd, "Try '%s --help' for more information.\n", kProgramName);
    return failure.exit_status;
}

}  // namespace tree01_sort
