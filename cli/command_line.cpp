// Option parsing and the texts of --help and --version.
#include "cli/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/diagnostics.h"

namespace tree01_sort {

namespace {

void report_usage_error(const char *problem) {
    report(problem);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgramName);
}

// Standard output is a stdio stream here only: the runtime is not booted for these texts.
int finish_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        char line[256];
        describe_write_failure(line, sizeof line, errno);
        report(line);
        return 2;
    }
    return 0;
}

}  // namespace

CommandLine parse_command_line(int argc, char **argv, const char **files) {
    CommandLine result;
    result.files = files;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (options_ended || arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            files[result.file_count++] = arg;
            continue;
        }
        char problem[512];
        if (std::strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        } else if (std::strcmp(arg, "--help") == 0) {
            result.action = CommandLine::Action::kHelp;
            return result;
        } else if (std::strcmp(arg, "--version") == 0) {
            result.action = CommandLine::Action::kVersion;
            return result;
        } else if (arg[1] == '-') {
            std::snprintf(problem, sizeof problem, "unrecognized option '%s'", arg);
        } else {
            std::snprintf(problem, sizeof problem, "invalid option -- '%c'", arg[1]);
        }
        report_usage_error(problem);
        result.action = CommandLine::Action::kUsageError;
        return result;
    }
    return result;
}

int print_help() {
    std::printf(
        "Usage: %s [FILE]...\n"
        "Write the distinct lines of all FILEs, in ascending byte order, to standard output.\n"
        "\n"
        "With no FILE, or when FILE is -, read standard input. Lines are compared as\n"
        "unsigned bytes, whatever the locale; every line written ends with a newline.\n"
        "\n"
        "      --help     display this help and exit\n"
        "      --version  output version information and exit\n"
        "\n"
        "Environment:\n"
        "  TREE01_FAS        path of the tree01.fas module to load instead of the one\n"
        "                    found beside or below the command's own directory\n"
        "  TREE01_HEAP_SIZE  most memory the Lisp heap may take, in bytes, or with a\n"
        "                    K, M or G suffix\n"
        "\n"
        "Exit status is 0 on success and 2 on any error.\n",
        kProgramName);
    return finish_standard_output();
}

int print_version() {
    std::printf("%s %s\n", kProgramName, TREE01_SORT_VERSION);
    return finish_standard_output();
}

}  // namespace tree01_sort
