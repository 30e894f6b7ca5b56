// The temporary files that hold sorted runs: made safely in the chosen directories and
// removed on every way the command can end, including every signal that ends it.
#pragma once

#include <cstddef>

#include "cli/messages/failure.h"

namespace tree01_sort {

// Where temporary files go: the chosen directories in turn, or else $TMPDIR, or else /tmp.
// Kept by whoever makes the files (main's context); the registry of the files made, which
// the signal and exit handlers must reach, is this file's own.
struct TemporaryDirectories {
    const char *const *chosen;  // valid for the whole run
    int chosen_count;
    const char *fallback;  // found at the first file made when none is chosen
    unsigned next;         // the chosen directory the next file goes to
};

// The pointers must stay valid for as long as `directories` is used.
TemporaryDirectories choose_temporary_directories(const char *const *directories, int count);

struct TemporaryFile {
    int fd;            // open for reading and writing
    const char *path;  // owned by the registry until the file is removed
};

// Creates a new empty file, readable and writable by its owner only, under a name no other
// process can have chosen, and registers it for removal. Returns the failure, naming the
// directory, when it cannot.
Failure create_temporary_file(TemporaryDirectories &directories, TemporaryFile &file);

// Unlinks `path`, one of the registered files, and forgets it; `path` is freed. A file that
// cannot be unlinked gets "warning: cannot remove: PATH: reason" and is forgotten all the
// same: the command's outcome does not change. Its descriptor is the caller's to close.
void remove_temporary_file(const char *path);

// Unlinks every registered file, silently. Safe to call more than once.
void remove_all_temporary_files();

// The same for a process about to end, from a signal handler or wherever it gave up: it
// frees nothing and calls only what a handler may call.
void unlink_all_temporary_files();

}  // namespace tree01_sort
