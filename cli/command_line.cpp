// Option parsing and the texts of --help and --version. Options are read with getopt_long,
// so they may be abbreviated and may follow operands, as with other GNU-style commands.
#include "cli/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <getopt.h>

#include "cli/diagnostics.h"
#include "cli/size_argument.h"

namespace tree01_sort {

namespace {

// Turns argv into a CommandLine and prints the two texts that need no sorting. parse_command_line
// loops over getopt_long, whose globals optarg, optind and optopt carry each option's details to
// the helpers, and stores results in a CommandLine and in two arrays the caller owns. It stops at
// the first help, version or bad option, and every error is already reported by then, so the
// caller only has to look at the action. Bad options go through this function and get the hint
// about --help; bad option values are reported without it.
void report_usage_error(const char *problem) {
    report(problem);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgramName);
}

// Standard output is a stdio stream here only: the runtime is not booted for these texts.
int finish_standard_output() {
    // Buffered text may reach the descriptor only here, so a full disk can first show up in
    // fflush; ferror catches a write that already failed during printf. Without both, lost output
    // would still exit with 0.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        char line[256];
        describe_write_failure(line, sizeof line, errno);
        report(line);
        return 2;
    }
    return 0;
}

// Values start at 256, above any option letter, so they cannot collide with a short option in the
// switch, and an optopt of 256 or more can only come from a long option.
enum LongOnlyOption { kHelpOption = 256, kVersionOption, kBatchSizeOption };

// The leading colon has getopt_long tell a missing argument (':') from an unknown option.
constexpr const char kShortOptions[] = ":S:T:o:z";
// With a null flag pointer getopt_long returns the last field, so a long option that shares a
// letter, such as --output with 'o', runs the same case as its short form. The all-null entry ends
// the table for getopt_long and for long_name_of.
const option kLongOptions[] = {
    {"buffer-size", required_argument, nullptr, 'S'},
    {"temporary-directory", required_argument, nullptr, 'T'},
    {"batch-size", required_argument, nullptr, kBatchSizeOption},
    {"output", required_argument, nullptr, 'o'},
    {"zero-terminated", no_argument, nullptr, 'z'},
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

// The first entry with the value wins, so values must stay unique for messages to name the right
// option. An unknown value gives an empty string, which keeps a null pointer out of the %s in the
// message.
const char *long_name_of(int value) {
    for (const option *entry = kLongOptions; entry->name != nullptr; ++entry) {
        if (entry->val == value) return entry->name;
    }
    return "";
}

// The message names the option in the form the user gave it.
void report_size_problem(bool long_form, const char *value, SizeParse problem) {
    const char *option_name = long_form ? "--buffer-size" : "-S";
    char line[512];
    if (problem == SizeParse::kTooLarge) {
        std::snprintf(line, sizeof line, "%s argument '%s' too large", option_name, value);
    } else if (problem == SizeParse::kInvalidSuffix) {
        std::snprintf(line, sizeof line, "invalid suffix in %s argument '%s'", option_name, value);
    } else {
        std::snprintf(line, sizeof line, "invalid %s argument '%s'", option_name, value);
    }
    report(line);
}

// The given flag is set only after a successful parse, so it never marks a rejected value as the
// user's choice.
bool read_buffer_size(bool long_form, const char *value, SpillSettings &spill) {
    const SizeParse parsed = parse_buffer_size(value, spill.buffer_size);
    if (parsed != SizeParse::kOk) {
        report_size_problem(long_form, value, parsed);
        return false;
    }
    spill.buffer_size_given = true;
    return true;
}

bool read_batch_size(const char *value, SpillSettings &spill) {
    const SizeParse parsed = parse_batch_size(value, spill.batch_size);
    if (parsed == SizeParse::kOk) return true;
    char line[512];
    std::snprintf(line, sizeof line, "invalid --batch-size argument '%s'", value);
    report(line);
    // The extra line is for plain numbers that were refused, not for malformed text: '12x' has 2
    // leading digits but length 3 and gets only the first message. The test of value[0] keeps out
    // an empty value, for which both lengths would be 0 and so equal.
    if (parsed == SizeParse::kInvalid && value[0] >= '0' && value[0] <= '9' &&
        std::strspn(value, "0123456789") == std::strlen(value)) {
        report("minimum --batch-size argument is '2'");
    }
    return false;
}

// `spelled` is the argv element getopt_long stopped at; `long_form` says whether it took it
// for a long option.
void report_option_error(int option, bool long_form, const char *spelled) {
    char problem[512];
    // For a missing argument optopt holds the option's value, so the long form is looked up in the
    // table and printed in full: a trailing '--out' is reported as '--output'.
    if (option == ':') {
        if (long_form) {
            std::snprintf(problem, sizeof problem, "option '--%s' requires an argument",
                          long_name_of(optopt));
        } else {
            std::snprintf(problem, sizeof problem, "option requires an argument -- '%c'", optopt);
        }
    } else if (long_form) {
        std::snprintf(problem, sizeof problem, "unrecognized option '%s'", spelled);
    } else {
        std::snprintf(problem, sizeof problem, "invalid option -- '%c'", optopt);
    }
    report_usage_error(problem);
}

}  // namespace

// Both arrays stay the caller's and must outlive the result, which points to them; their entries
// and output_file point at argument text from argv. An early return leaves file_count at 0,
// because operands are collected only after the last option.
CommandLine parse_command_line(int argc, char **argv, const char **files,
                               const char **directories) {
    CommandLine result;
    result.files = files;
    result.spill.temporary_directories = directories;
    // getopt_long keeps state between calls and permutes argv so that operands come last.
    opterr = 0;
    // Zero rather than 1 makes glibc's getopt_long start afresh, dropping any position left inside
    // a group of short options by an earlier parse.
    optind = 0;
    for (;;) {
        // Reset on each round, because getopt_long writes it only when it matches a long option; a
        // value kept from an earlier round would make a later short option look long.
        int long_index = -1;
        const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, &long_index);
        if (option == -1) break;
        // getopt_long names no long option it refused; its own fields still tell the forms
        // apart.
        const bool long_form = long_index >= 0 ||
                               (option == '?' && (optopt == 0 || optopt >= kHelpOption)) ||
                               (option == ':' && std::strncmp(argv[optind - 1], "--", 2) == 0);
        // Order on the command line decides: '--help --bogus' prints the help, while '--bogus
        // --help' is a usage error.
        switch (option) {
            case kHelpOption:
                result.action = CommandLine::Action::kHelp;
                return result;
            case kVersionOption:
                result.action = CommandLine::Action::kVersion;
                return result;
            case 'S':
                if (!read_buffer_size(long_form, optarg, result.spill)) {
                    result.action = CommandLine::Action::kUsageError;
                    return result;
                }
                break;
            case 'T':
                // Each -T uses up at least one argv element, so argc entries are enough for this
                // unchecked store.
                directories[result.spill.temporary_directory_count++] = optarg;
                break;
            case 'o':
                // The same name again is no conflict.
                if (result.output_file != nullptr && std::strcmp(result.output_file, optarg) != 0) {
                    report("multiple output files specified");
                    result.action = CommandLine::Action::kUsageError;
                    return result;
                }
                result.output_file = optarg;
                break;
            case 'z':
                result.zero_terminated = true;
                break;
            case kBatchSizeOption:
                if (!read_batch_size(optarg, result.spill)) {
                    result.action = CommandLine::Action::kUsageError;
                    return result;
                }
                break;
            default:
                // getopt_long has already moved optind past a refused long option, so the element
                // before it is the one to quote.
                report_option_error(option, long_form, argv[optind - 1]);
                result.action = CommandLine::Action::kUsageError;
                return result;
        }
    }
    // For 'a -z b' the permuted order is '-z a b' with optind at the first operand, so files
    // receives a and b in their original order. A '--' marker has been skipped by then.
    for (int i = optind; i < argc; ++i) files[result.file_count++] = argv[i];
    return result;
}

// The text is a printf format, so a literal percent sign must be doubled, and the program name
// fills its single %s.
int print_help() {
    std::printf(
        "Usage: %s [OPTION]... [FILE]...\n"
        "Write the distinct lines of all FILEs, in ascending byte order, to standard output.\n"
        "\n"
        "With no FILE, or when FILE is -, read standard input. Lines are compared as\n"
        "unsigned bytes, whatever the locale; every line written ends with a newline.\n"
        "\n"
        "  -S, --buffer-size=SIZE  use at most SIZE of memory for the lines held at once\n"
        "                          (default: half the heap limit); a bigger input is\n"
        "                          sorted in runs written to temporary files, then\n"
        "                          merged. SIZE is in KiB, or has a suffix: b (bytes),\n"
        "                          K, M, G, T, P, E, or %% of physical memory\n"
        "  -T, --temporary-directory=DIR  put temporary files in DIR, not $TMPDIR or /tmp;\n"
        "                          several -T take turns\n"
        "      --batch-size=NMERGE  merge at most NMERGE runs at once (default 16)\n"
        "  -o, --output=FILE       write to FILE instead of standard output; FILE may\n"
        "                          also be an input\n"
        "  -z, --zero-terminated   line delimiter is NUL, not newline\n"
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
