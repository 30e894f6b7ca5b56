// Reading the command line: the informational options, the run budget, temporary
// directories and threads, the options of sort that change nothing here, the end-of-options
// marker and the FILE operands, in the GNU style where options may follow operands. The
// options of sort that this command cannot honour are refused, each with its reason.
#pragma once

#include <cstddef>

#include "cli/messages/failure.h"
#include "cli/settings/thread_limit.h"

namespace tree01_sort {

// How an input too big for memory is sorted: in runs of at most `buffer_size` bytes of
// estimated heap, written to files in the temporary directories, merged `batch_size` at a
// time.
struct SpillSettings {
    std::size_t buffer_size = 0;
    bool buffer_size_given = false;
    // In the order given; none means $TMPDIR, else /tmp.
    const char **temporary_directories = nullptr;
    int temporary_directory_count = 0;
    int batch_size = 16;
};

struct CommandLine {
    enum class Action { kSort, kHelp, kVersion };
    Action action = Action::kSort;
    // The FILE operands in order, pointing into argv; "-" means standard input. When there
    // are none, standard input is the only input.
    const char **files = nullptr;
    int file_count = 0;
    SpillSettings spill;
    // --parallel: the most threads at once.
    unsigned thread_limit = kNoThreadLimit;
    // -m: every input is already in order and is merged, not sorted.
    bool merge = false;
    // -o FILE: where the output goes instead of standard output.
    const char *output_file = nullptr;
    // -z: lines end with NUL instead of newline, on input and output.
    bool zero_terminated = false;
};

// Parses argv into `command`. `files` and `directories` must each have room for argc
// entries. Returns the first mistake found, whose names point into argv.
Failure parse_command_line(int argc, char **argv, const char **files, const char **directories,
                           CommandLine &command);

// Prints the usage text or the version line to standard output; returns the failure to
// write it.
Failure print_help();
Failure print_version();

}  // namespace tree01_sort
