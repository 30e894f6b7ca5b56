// Option parsing and the texts of --help and --version. Options are read with getopt_long,
// so they may be abbreviated and may follow operands, as with other GNU-style commands.
#include "cli/settings/command_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <getopt.h>
#include <sys/resource.h>

#include "cli/messages/diagnostics.h"
#include "cli/settings/size_argument.h"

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

enum LongOnlyOption {
    kHelpOption = 256,
    kVersionOption,
    kBatchSizeOption,
    kParallelOption,
    kFirstRefusedOption
};

// The options of sort that this command cannot honour, each refused with its reason rather
// than taken as unknown: a script passing one expects an output this command does not make.
struct RefusedOption {
    const char *long_name;  // nullptr for a short option only
    int short_name;         // 0 for a long option only
    int argument;
    const char *reason;
};

constexpr const char kWholeLines[] = "sorts whole lines in byte order only";
const RefusedOption kRefusedOptions[] = {
    {"ignore-leading-blanks", 'b', no_argument, kWholeLines},
    {"dictionary-order", 'd', no_argument, kWholeLines},
    {"ignore-case", 'f', no_argument, kWholeLines},
    {"general-numeric-sort", 'g', no_argument, kWholeLines},
    {"human-numeric-sort", 'h', no_argument, kWholeLines},
    {"ignore-nonprinting", 'i', no_argument, kWholeLines},
    {"key", 'k', required_argument, kWholeLines},
    {"month-sort", 'M', no_argument, kWholeLines},
    {"numeric-sort", 'n', no_argument, kWholeLines},
    {"random-sort", 'R', no_argument, kWholeLines},
    {"random-source", 0, required_argument, kWholeLines},
    {"reverse", 'r', no_argument, kWholeLines},
    {"sort", 0, required_argument, kWholeLines},
    {"field-separator", 't', required_argument, kWholeLines},
    {"version-sort", 'V', no_argument, kWholeLines},
    {"check", 'c', optional_argument, "sorts; it does not check whether input is sorted"},
    {nullptr, 'C', no_argument, "sorts; it does not check whether input is sorted"},
    {"compress-program", 0, required_argument, "does not compress its temporary files"},
    {"debug", 0, no_argument, "has no keys or locale rules to annotate"},
    {"files0-from", 0, required_argument, "reads only the files named as operands"},
};
constexpr int kRefusedCount = sizeof kRefusedOptions / sizeof kRefusedOptions[0];

// The leading colon has getopt_long tell a missing argument (':') from an unknown option.
// -m merges inputs already sorted; -o names the output; -z ends lines with NUL. -u and -s are
// sort's, and change nothing: every line written is distinct, and equal lines are equal bytes. Then
// the refused short options.
constexpr const char kShortOptions[] =
    ":mS:T:o:usz"
    "bdfghik:MnRrt:VcC";
const option kAcceptedLongOptions[] = {
    {"merge", no_argument, nullptr, 'm'},
    {"buffer-size", required_argument, nullptr, 'S'},
    {"temporary-directory", required_argument, nullptr, 'T'},
    {"batch-size", required_argument, nullptr, kBatchSizeOption},
    {"parallel", required_argument, nullptr, kParallelOption},
    {"unique", no_argument, nullptr, 'u'},
    {"stable", no_argument, nullptr, 's'},
    {"output", required_argument, nullptr, 'o'},
    {"zero-terminated", no_argument, nullptr, 'z'},
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
};
constexpr int kAcceptedCount = sizeof kAcceptedLongOptions / sizeof kAcceptedLongOptions[0];

// The accepted long options, then the refused ones, then the terminating entry.
option kLongOptions[kAcceptedCount + kRefusedCount + 1];

void fill_long_options() {
    int filled = 0;
    for (const option &accepted : kAcceptedLongOptions) kLongOptions[filled++] = accepted;
    for (int i = 0; i < kRefusedCount; ++i) {
        const RefusedOption &refused = kRefusedOptions[i];
        if (refused.long_name == nullptr) continue;
        const int value = refused.short_name != 0 ? refused.short_name : kFirstRefusedOption + i;
        kLongOptions[filled++] = option{refused.long_name, refused.argument, nullptr, value};
    }
    kLongOptions[filled] = option{nullptr, 0, nullptr, 0};
}

const RefusedOption *refused_option(int value) {
    for (int i = 0; i < kRefusedCount; ++i) {
        const RefusedOption &refused = kRefusedOptions[i];
        if (value == refused.short_name || value == kFirstRefusedOption + i) return &refused;
    }
    return nullptr;
}

// One line, naming the option as it was given.
void report_refused(const RefusedOption &refused, bool long_form, const char *argument) {
    char line[512];
    if (long_form) {
        std::snprintf(line, sizeof line, "option '--%s%s%s' is not supported: %s %s",
                      refused.long_name, argument != nullptr ? "=" : "",
                      argument != nullptr ? argument : "", kProgramName, refused.reason);
    } else {
        std::snprintf(line, sizeof line, "option '-%c' is not supported: %s %s", refused.short_name,
                      kProgramName, refused.reason);
    }
    report(line);
}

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

bool read_buffer_size(bool long_form, const char *value, SpillSettings &spill) {
    const SizeParse parsed = parse_buffer_size(value, spill.buffer_size);
    if (parsed != SizeParse::kOk) {
        report_size_problem(long_form, value, parsed);
        return false;
    }
    spill.buffer_size_given = true;
    return true;
}

// As with sort: the descriptor limit less the three standard descriptors.
unsigned long long largest_batch_size() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 3) return INT_MAX;
    return limit.rlim_cur - 3 < INT_MAX ? limit.rlim_cur - 3 : INT_MAX;
}

bool read_thread_limit(const char *value, unsigned &threads) {
    char line[512];
    const SizeParse parsed = parse_thread_count(value, threads);
    if (parsed == SizeParse::kOk && threads == 0) {
        report("number in parallel must be nonzero");
        return false;
    }
    if (parsed == SizeParse::kOk) return true;
    std::snprintf(line, sizeof line, "invalid %s--parallel argument '%s'",
                  parsed == SizeParse::kInvalidSuffix ? "suffix in " : "", value);
    report(line);
    return false;
}

bool read_batch_size(const char *value, SpillSettings &spill) {
    const SizeParse parsed = parse_batch_size(value, spill.batch_size);
    const unsigned long long largest = largest_batch_size();
    if (parsed == SizeParse::kOk && static_cast<unsigned long long>(spill.batch_size) <= largest)
        return true;
    char line[512];
    if (parsed == SizeParse::kOk || parsed == SizeParse::kTooLarge) {
        std::snprintf(line, sizeof line, "--batch-size argument '%s' too large", value);
        report(line);
        std::snprintf(line, sizeof line,
                      "maximum --batch-size argument with current rlimit is %llu", largest);
        report(line);
        return false;
    }
    std::snprintf(line, sizeof line, "invalid --batch-size argument '%s'", value);
    report(line);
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

CommandLine parse_command_line(int argc, char **argv, const char **files,
                               const char **directories) {
    CommandLine result;
    result.files = files;
    result.spill.temporary_directories = directories;
    // getopt_long keeps state between calls and permutes argv so that operands come last.
    opterr = 0;
    optind = 0;
    fill_long_options();
    for (;;) {
        int long_index = -1;
        const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, &long_index);
        if (option == -1) break;
        // getopt_long names no long option it refused; its own fields still tell the forms
        // apart.
        const bool long_form = long_index >= 0 ||
                               (option == '?' && (optopt == 0 || optopt >= kHelpOption)) ||
                               (option == ':' && std::strncmp(argv[optind - 1], "--", 2) == 0);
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
            case 'm':
                result.merge = true;
                break;
            case 'T':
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
            case kParallelOption:
                if (!read_thread_limit(optarg, result.thread_limit)) {
                    result.action = CommandLine::Action::kUsageError;
                    return result;
                }
                break;
            case 'u':
            case 's':
                break;
            default:
                if (const RefusedOption *refused = refused_option(option)) {
                    report_refused(*refused, long_form, optarg);
                    result.action = CommandLine::Action::kUsageError;
                    return result;
                }
                report_option_error(option, long_form, argv[optind - 1]);
                result.action = CommandLine::Action::kUsageError;
                return result;
        }
    }
    for (int i = optind; i < argc; ++i) files[result.file_count++] = argv[i];
    return result;
}

int print_help() {
    std::printf(
        "Usage: %s [OPTION]... [FILE]...\n"
        "Write the distinct lines of all FILEs, in ascending byte order, to standard output.\n"
        "\n"
        "With no FILE, or when FILE is -, read standard input. Lines are compared as\n"
        "unsigned bytes, whatever the locale; every line written ends with a newline\n"
        "(a NUL with -z).\n"
        "\n"
        "  -m, --merge             merge FILEs that are each already sorted; do not sort\n"
        "  -o, --output=FILE       write to FILE, not standard output; FILE may also be\n"
        "                          an input, as all input is read before output starts\n"
        "      --parallel=N        sort with at most N threads at once (1: one thread in all)\n"
        "  -S, --buffer-size=SIZE  use at most SIZE of memory for the lines held at once\n"
        "                          (default: half the heap limit); a bigger input is\n"
        "                          sorted in runs written to temporary files, then\n"
        "                          merged. SIZE is in KiB, or has a suffix: b (bytes),\n"
        "                          K, M, G, T, P, E, or %% of physical memory\n"
        "  -T, --temporary-directory=DIR  put temporary files in DIR, not $TMPDIR or /tmp;\n"
        "                          several -T take turns\n"
        "  -z, --zero-terminated   lines end with NUL, not newline, in input and output\n"
        "      --batch-size=NMERGE  merge at most NMERGE runs at once (default 16)\n"
        "      --help     display this help and exit\n"
        "      --version  output version information and exit\n"
        "\n"
        "Accepted as sort takes them, with no effect here: -u, --unique (every line\n"
        "written is distinct) and -s, --stable (equal lines are equal bytes).\n"
        "Refused, with exit status 2: sort's ordering options (-b -d -f -g -h -i -k -M\n"
        "-n -R -r -t -V, --sort, --random-source), -c, -C, --check, --compress-program,\n"
        "--debug and --files0-from.\n"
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
