// Reading the command line: the two informational options, the end-of-options marker and
// the FILE operands, in the GNU style where options may follow operands.
#pragma once

namespace tree01_sort {

struct CommandLine {
    enum class Action { kSort, kHelp, kVersion, kUsageError };
    Action action = Action::kSort;
    // The FILE operands in order, pointing into argv; "-" means standard input. When there
    // are none, standard input is the only input.
    const char **files = nullptr;
    int file_count = 0;
};

// Parses argv. `files` must have room for argc entries. Reports usage errors itself.
CommandLine parse_command_line(int argc, char **argv, const char **files);

// Prints the usage text or the version line to standard output; returns the exit status
// (2 when standard output cannot take it).
int print_help();
int print_version();

}  // namespace tree01_sort
