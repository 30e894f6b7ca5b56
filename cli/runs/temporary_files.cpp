// See temporary_files.h. The registry is written only by the thread that makes and removes
// files, but a signal can be handled on any of the runtime's threads while it does so: its
// slots are atomic pointers, filled after the name is complete. Whoever takes a name out of
// its slot (with an exchange, so that only one does) owns it: the thread that removes a file
// unlinks it first and frees the name only if it took it, and a handler takes each name
// before unlinking it and never frees one. Chunks are never moved or freed.
#include "cli/runs/temporary_files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/messages/diagnostics.h"

namespace tree01_sort {

namespace {

constexpr std::size_t kSlotsPerChunk = 256;

struct Chunk {
    std::atomic<char *> paths[kSlotsPerChunk];
    std::atomic<Chunk *> next;
};

// File-scope state, reached without context by the signal handler, the exit handler and
// abort() (cli/runtime/boot_failure.cpp), through unlink_all_temporary_files and
// remove_all_temporary_files: the registry. Static storage is zero-initialized before
// anything runs, so no slot is ever garbage.
Chunk first_chunk;

// File-scope state, kept with the signal handler, whose dispositions are the process's and
// installed once: the signals that get it (the handler's mask, and blocked while a file is made
// but not yet registered), filled when it is installed, and whether it is. A second
// installation would take the handler itself for a disposition the user chose.
sigset_t cleanup_signals;
bool handlers_installed = false;

// Whether the default action of `signal_number` ends the process (signal(7): Term or Core).
// Those that stop, continue or are ignored by default are left alone, and SIGKILL and SIGSTOP
// cannot be caught.
bool ends_the_process(int signal_number) {
    switch (signal_number) {
        case SIGKILL:
        case SIGSTOP:
        case SIGCHLD:
        case SIGCONT:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
            return false;
        default:
            return true;
    }
}

// Removes the files, then lets the signal do what it would have done without this handler.
// The signal stays blocked until the handler returns, and is then delivered with its default
// action: the process ends as the signal would have ended it (with a core where it makes one).
void remove_and_resignal(int signal_number) {
    const int saved_errno = errno;
    unlink_all_temporary_files();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
    errno = saved_errno;
}

// Every signal that would end the process gets the handler, except those whose disposition is
// no longer the default: one the command was started with ignored stays ignored (a command
// run with nohup keeps running), and the runtime's own (memory faults, its thread interrupts,
// the collector's stop and resume) stay the runtime's.
void install_cleanup_handlers() {
    if (handlers_installed) return;
    handlers_installed = true;
    // For whatever ends the process through exit() without coming back to main.
    std::atexit(remove_all_temporary_files);
    sigemptyset(&cleanup_signals);
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (!ends_the_process(signal_number)) continue;
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) != 0) continue;
        if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) continue;
        sigaddset(&cleanup_signals, signal_number);
    }
    struct sigaction action {};
    action.sa_handler = remove_and_resignal;
    action.sa_mask = cleanup_signals;
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (sigismember(&cleanup_signals, signal_number) == 1)
            sigaction(signal_number, &action, nullptr);
    }
}

bool register_path(char *path) {
    for (Chunk *chunk = &first_chunk;;) {
        for (auto &slot : chunk->paths) {
            if (slot.load() == nullptr) {
                slot.store(path);
                return true;
            }
        }
        Chunk *next = chunk->next.load();
        if (next == nullptr) {
            next = static_cast<Chunk *>(std::calloc(1, sizeof(Chunk)));
            if (next == nullptr) return false;
            chunk->next.store(next);
        }
        chunk = next;
    }
}

// Unlinks the file of `slot`, which holds `path`, and forgets it; returns false, with errno
// set, when the unlink failed. The name is unlinked before it is taken out of its slot, so a
// handler that runs in between still removes it; when the handler took it, the name is the
// handler's, and neither freed nor reported on.
bool unlink_slot(std::atomic<char *> &slot, char *path, bool &taken) {
    const bool unlinked = unlink(path) == 0;
    const int error_number = errno;
    taken = slot.exchange(nullptr) == path;
    if (taken) std::free(path);
    errno = error_number;
    return unlinked;
}

const char *pick_directory(TemporaryDirectories &directories) {
    if (directories.chosen_count > 0) {
        return directories
            .chosen[directories.next++ % static_cast<unsigned>(directories.chosen_count)];
    }
    if (directories.fallback == nullptr) {
        const char *from_environment = std::getenv("TMPDIR");
        directories.fallback =
            from_environment != nullptr && from_environment[0] != '\0' ? from_environment : "/tmp";
    }
    return directories.fallback;
}

}  // namespace

TemporaryDirectories choose_temporary_directories(const char *const *directories, int count) {
    return TemporaryDirectories{directories, count, nullptr, 0};
}

Failure create_temporary_file(TemporaryDirectories &directories, TemporaryFile &file) {
    install_cleanup_handlers();
    const char *directory = pick_directory(directories);
    const char *separator =
        directory[0] != '\0' && directory[std::strlen(directory) - 1] == '/' ? "" : "/";
    const std::size_t length = std::strlen(directory) + std::strlen(separator) + 32;
    char *path = static_cast<char *>(std::malloc(length));
    if (path == nullptr) return file_failure(FailureKind::kTemporaryFile, directory, ENOMEM);
    std::snprintf(path, length, "%s%s%s.XXXXXX", directory, separator, kProgramName);
    // Blocked while the file exists but is not yet registered, so that no handler misses it.
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &cleanup_signals, &previous);
    // mkostemp makes the file with mode 0600 and fails rather than reuse an existing name.
    const int fd = mkostemp(path, O_CLOEXEC);
    const int error_number = errno;
    const bool registered = fd >= 0 && register_path(path);
    if (fd >= 0 && !registered) unlink(path);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!registered) {
        if (fd >= 0) close(fd);
        std::free(path);
        return file_failure(FailureKind::kTemporaryFile, directory,
                            fd >= 0 ? ENOMEM : error_number);
    }
    file = TemporaryFile{fd, path};
    return no_failure();
}

void remove_temporary_file(const char *path) {
    for (Chunk *chunk = &first_chunk; chunk != nullptr; chunk = chunk->next.load()) {
        for (auto &slot : chunk->paths) {
            char *registered = slot.load();
            if (registered != path) continue;
            // The name is freed once unlinked; a copy of it is kept for the message.
            char name[4096];
            std::snprintf(name, sizeof name, "%s", registered);
            bool taken = false;
            if (!unlink_slot(slot, registered, taken) && taken) {
                char line[sizeof name + 256];
                describe_file_failure(line, sizeof line, "warning: cannot remove", name, errno);
                report(line);
            }
            return;
        }
    }
}

void remove_all_temporary_files() {
    for (Chunk *chunk = &first_chunk; chunk != nullptr; chunk = chunk->next.load()) {
        for (auto &slot : chunk->paths) {
            char *registered = slot.load();
            bool taken = false;
            if (registered != nullptr) unlink_slot(slot, registered, taken);
        }
    }
}

void unlink_all_temporary_files() {
    for (Chunk *chunk = &first_chunk; chunk != nullptr; chunk = chunk->next.load()) {
        for (auto &slot : chunk->paths) {
            const char *path = slot.exchange(nullptr);
            if (path != nullptr) unlink(path);
        }
    }
}

}  // namespace tree01_sort
