// See boot_failure.h. The runtime gives up by resetting SIGABRT to its default action and
// calling abort(), so no handler can see it: this program defines abort() itself, which takes
// the C library's place for every library in the process. It runs where the runtime gave up,
// possibly with its locks held, so it only reads, writes, unlinks and ends the process.
#include "cli/runtime/boot_failure.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "cli/messages/diagnostics.h"
#include "cli/messages/failure.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

namespace {

// File-scope state, reached without context by abort() and the collector's abort hook
// (through report_failure_to_real_standard_error): the real standard error while the boot borrows
// descriptor 2, else -1.
int real_standard_error = -1;

// The first line of `report` after `marker` that is not empty, with its blanks folded;
// empty when `marker` is not there.
std::size_t line_after(const char *report, const char *marker, char *out, std::size_t size) {
    const char *found = std::strstr(report, marker);
    std::size_t used = 0;
    out[0] = '\0';
    if (found == nullptr) return 0;
    const char *p = found + std::strlen(marker);
    while (*p == '\n') ++p;
    bool gap = false;
    for (; *p != '\0' && *p != '\n'; ++p) {
        if (*p == ' ' || *p == '\t') {
            gap = used > 0;
            continue;
        }
        if (gap && used + 2 < size) out[used++] = ' ';
        gap = false;
        if (used + 1 < size) out[used++] = *p;
    }
    out[used] = '\0';
    return used;
}

void append(char *out, std::size_t size, const char *text) {
    const std::size_t used = std::strlen(out);
    if (used + 1 >= size) return;
    std::strncat(out, text, size - used - 1);
}

// The runtime's report names the condition (";;; Message:") and its arguments, or only what
// it was doing ("Internal or unrecoverable error in:"), and ends with the system's reason in
// brackets ("[5: Input/output error]"). Condensed into `line` as what follows the command's
// own words (failure.h): ": WHAT ARGUMENTS: REASON", each part only where it was found.
void condense(const char *report, char *line, std::size_t size) {
    line[0] = '\0';
    char what[512], arguments[512], reason[256];
    if (line_after(report, ";;; Message:", what, sizeof what) == 0)
        line_after(report, "Internal or unrecoverable error in:", what, sizeof what);
    const std::size_t length = std::strlen(what);
    if (length > 0 && what[length - 1] == '.') what[length - 1] = '\0';
    line_after(report, ";;; Arguments:", arguments, sizeof arguments);
    reason[0] = '\0';
    const char *bracket = std::strstr(report, "\n  [");
    const char *colon = bracket != nullptr ? std::strchr(bracket, ':') : nullptr;
    const char *close = colon != nullptr ? std::strchr(colon, ']') : nullptr;
    if (close != nullptr && close - colon - 2 > 0 &&
        static_cast<std::size_t>(close - colon - 2) < sizeof reason) {
        std::memcpy(reason, colon + 2, close - colon - 2);
        reason[close - colon - 2] = '\0';
    }
    if (what[0] != '\0') {
        append(line, size, ": ");
        append(line, size, what);
    }
    if (arguments[0] != '\0') {
        append(line, size, " ");
        append(line, size, arguments);
    }
    if (reason[0] != '\0') {
        append(line, size, ": ");
        append(line, size, reason);
    }
}

// Copies what the boot wrote to the real standard error.
void pass_on_captured() {
    char block[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(STDERR_FILENO, block, sizeof block, offset);
        if (got <= 0) return;
        offset += got;
        for (ssize_t written = 0; written < got;) {
            const ssize_t wrote = write(real_standard_error, block + written, got - written);
            if (wrote <= 0) return;
            written += wrote;
        }
    }
}

[[noreturn]] void boot_aborted() {
    // File-scope state in all but name, reached without context by abort(): room for the
    // captured report, filled once before the process ends.
    static char captured[16384];
    const ssize_t got = pread(STDERR_FILENO, captured, sizeof captured - 1, 0);
    captured[got > 0 ? got : 0] = '\0';
    // What is not the runtime's own report (a sanitizer's, say) is news as it was written.
    if (std::strstr(captured, "Internal or unrecoverable error in:") == nullptr) pass_on_captured();
    // Reported here, not in main: the runtime gave up where it stood, so nothing returns.
    char condensed[1024];
    condense(captured, condensed, sizeof condensed);
    _exit(report_failure_to_real_standard_error(
        text_failure(FailureKind::kBootFailed, condensed, 0)));
}

}  // namespace

void begin_watching_boot() {
    const int capture = memfd_create("tree01-sort boot messages", MFD_CLOEXEC);
    if (capture < 0) return;
    real_standard_error = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (real_standard_error < 0 || dup2(capture, STDERR_FILENO) < 0) {
        if (real_standard_error >= 0) close(real_standard_error);
        real_standard_error = -1;
        close(capture);
        return;
    }
    close(capture);
}

void end_watching_boot() {
    if (real_standard_error < 0) return;
    pass_on_captured();
    dup2(real_standard_error, STDERR_FILENO);
    close(real_standard_error);
    real_standard_error = -1;
}

int report_failure_to_real_standard_error(const Failure &failure) {
    return report_failure_to(real_standard_error >= 0 ? real_standard_error : STDERR_FILENO,
                             failure);
}

}  // namespace tree01_sort

// Outside the boot, the process still ends by SIGABRT, as it would have, once the temporary
// files are gone (the runtime's reset took the cleanup handler away).
extern "C" [[noreturn]] void abort() noexcept {
    using namespace tree01_sort;
    if (real_standard_error >= 0) boot_aborted();
    unlink_all_temporary_files();
    signal(SIGABRT, SIG_DFL);
    sigset_t abort_only;
    sigemptyset(&abort_only);
    sigaddset(&abort_only, SIGABRT);
    pthread_sigmask(SIG_UNBLOCK, &abort_only, nullptr);
    raise(SIGABRT);
    _exit(128 + SIGABRT);
}
