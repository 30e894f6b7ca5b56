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

// Standard output is a stdio stream here only: the runtime is not booted for these texts.
Failure finish_standard_output() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return file_failure(FailureKind::kWrite, nullptr, errno);
    return no_failure();
}

enum LongOnlyOption {
    kHelpOption = 256,
    kVersionOption,
    kBatchSizeOption,
    kParallelOption,
    kCompressProgramOption,
    kDebugOption,
    kFilesFromOption,
    kRandomSourceOption,
    kSortOption,
};

// Every long option, accepted or refused, in the order sort's own table has them: an
// abbreviation that fits several is reported with them listed in that order.
const option kLongOptions[] = {
    {"ignore-leading-blanks", no_argument, nullptr, 'b'},
    {"check", optional_argument, nullptr, 'c'},
    {"compress-program", required_argument, nullptr, kCompressProgramOption},
    {"debug", no_argument, nullptr, kDebugOption},
    {"dictionary-order", no_argument, nullptr, 'd'},
    {"ignore-case", no_argument, nullptr, 'f'},
    {"files0-from", required_argument, nullptr, kFilesFromOption},
    {"general-numeric-sort", no_argument, nullptr, 'g'},
    {"ignore-nonprinting", no_argument, nullptr, 'i'},
    {"key", required_argument, nullptr, 'k'},
    {"merge", no_argument, nullptr, 'm'},
    {"month-sort", no_argument, nullptr, 'M'},
    {"numeric-sort", no_argument, nullptr, 'n'},
    {"human-numeric-sort", no_argument, nullptr, 'h'},
    {"version-sort", no_argument, nullptr, 'V'},
    {"random-sort", no_argument, nullptr, 'R'},
    {"random-source", required_argument, nullptr, kRandomSourceOption},
    {"sort", required_argument, nullptr, kSortOption},
    {"output", required_argument, nullptr, 'o'},
    {"reverse", no_argument, nullptr, 'r'},
    {"stable", no_argument, nullptr, 's'},
    {"batch-size", required_argument, nullptr, kBatchSizeOption},
    {"buffer-size", required_argument, nullptr, 'S'},
    {"field-separator", required_argument, nullptr, 't'},
    {"temporary-directory", required_argument, nullptr, 'T'},
    {"unique", no_argument, nullptr, 'u'},
    {"zero-terminated", no_argument, nullptr, 'z'},
    {"parallel", required_argument, nullptr, kParallelOption},
    {"help", no_argument, nullptr, kHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

// The leading colon has getopt_long tell a missing argument (':') from an unknown option.
// -m merges inputs already sorted; -o names the output; -z ends lines with NUL. -u, -s and -y
// are sort's, and change nothing: every line written is distinct, equal lines are equal
// bytes, and -y is an old option sort still takes and ignores. Then the refused short
// options.
constexpr const char kShortOptions[] =
    ":mS:T:o:usy:z"
    "bdfghik:MnRrt:VcC";

// The options of sort that this command cannot honour, each refused with its reason rather
// than taken as unknown: a script passing one expects an output this command does not make.
struct RefusedOption {
    int value;           // its short letter, or its value in kLongOptions when it has none
    FailureKind reason;  // the words give it
};

constexpr FailureKind kWholeLines = FailureKind::kRefusedOrdering;
constexpr FailureKind kNoChecking = FailureKind::kRefusedChecking;
const RefusedOption kRefusedOptions[] = {
    {'b', kWholeLines},
    {'d', kWholeLines},
    {'f', kWholeLines},
    {'g', kWholeLines},
    {'h', kWholeLines},
    {'i', kWholeLines},
    {'k', kWholeLines},
    {'M', kWholeLines},
    {'n', kWholeLines},
    {'R', kWholeLines},
    {kRandomSourceOption, kWholeLines},
    {'r', kWholeLines},
    {kSortOption, kWholeLines},
    {'t', kWholeLines},
    {'V', kWholeLines},
    {'c', kNoChecking},
    {'C', kNoChecking},
    {kCompressProgramOption, FailureKind::kRefusedCompression},
    {kDebugOption, FailureKind::kRefusedDebugging},
    {kFilesFromOption, FailureKind::kRefusedFileList},
};

const RefusedOption *refused_option(int value) {
    for (const RefusedOption &refused : kRefusedOptions) {
        if (value == refused.value) return &refused;
    }
    return nullptr;
}

const option *long_option_of(int value) {
    for (const option *entry = kLongOptions; entry->name != nullptr; ++entry) {
        if (entry->val == value) return entry;
    }
    return nullptr;
}

const char *long_name_of(int value) {
    const option *entry = long_option_of(value);
    return entry != nullptr ? entry->name : "";
}

// Naming the option as it was given: by its letter, or by its long name and argument.
Failure refusal(const RefusedOption &refused, bool long_form, const char *argument) {
    if (long_form) return named_failure(refused.reason, long_name_of(refused.value), argument);
    return letter_failure(refused.reason, static_cast<char>(refused.value));
}

// An argument that is no size or count, named by the option in the form the user gave it.
Failure argument_failure(SizeParse problem, const char *option_name, const char *value) {
    if (problem == SizeParse::kTooLarge)
        return named_failure(FailureKind::kArgumentTooLarge, option_name, value);
    if (problem == SizeParse::kInvalidSuffix)
        return named_failure(FailureKind::kArgumentSuffixInvalid, option_name, value);
    return named_failure(FailureKind::kArgumentInvalid, option_name, value);
}

Failure read_buffer_size(bool long_form, const char *value, SpillSettings &spill) {
    const SizeParse parsed = parse_buffer_size(value, spill.buffer_size);
    if (parsed != SizeParse::kOk)
        return argument_failure(parsed, long_form ? "--buffer-size" : "-S", value);
    spill.buffer_size_given = true;
    return no_failure();
}

// As with sort: the descriptor limit less the three standard descriptors.
unsigned long long largest_batch_size() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 3) return INT_MAX;
    return limit.rlim_cur - 3 < INT_MAX ? limit.rlim_cur - 3 : INT_MAX;
}

Failure read_thread_limit(const char *value, unsigned &threads) {
    const SizeParse parsed = parse_thread_count(value, threads);
    if (parsed == SizeParse::kOk && threads == 0) return plain_failure(FailureKind::kNoThreads);
    if (parsed == SizeParse::kOk) return no_failure();
    // A count too large is no limit at all, so only the two others are met here.
    return argument_failure(parsed, "--parallel", value);
}

Failure read_batch_size(const char *value, SpillSettings &spill) {
    const SizeParse parsed = parse_batch_size(value, spill.batch_size);
    const unsigned long long largest = largest_batch_size();
    if (parsed == SizeParse::kOk && static_cast<unsigned long long>(spill.batch_size) <= largest)
        return no_failure();
    constexpr const char *kOption = "--batch-size";
    if (parsed == SizeParse::kOk || parsed == SizeParse::kTooLarge) {
        Failure failure = named_failure(FailureKind::kBatchSizeTooLarge, kOption, value);
        failure.need = static_cast<std::size_t>(largest);
        return failure;
    }
    // A whole number, only too small, is told the smallest.
    if (parsed == SizeParse::kInvalid && value[0] >= '0' && value[0] <= '9' &&
        std::strspn(value, "0123456789") == std::strlen(value)) {
        Failure failure = named_failure(FailureKind::kBatchSizeBelowMinimum, kOption, value);
        failure.need = kSmallestBatchSize;
        return failure;
    }
    return named_failure(FailureKind::kArgumentInvalid, kOption, value);
}

// How many long options `spelled` (--NAME or --NAME=VALUE) abbreviates; none when it names
// one exactly.
int count_abbreviated(const char *spelled) {
    const char *name = spelled + 2;
    const std::size_t length = std::strcspn(name, "=");
    int count = 0;
    for (const option *entry = kLongOptions; entry->name != nullptr; ++entry) {
        if (std::strncmp(entry->name, name, length) != 0) continue;
        if (entry->name[length] == '\0') return 0;
        ++count;
    }
    return count;
}

// getopt_long's fields say which mistake it met: a missing argument (':', optopt the option's
// value, long when `spelled` is); an argument given to a long option that takes none ('?',
// optopt its value); a long option that is unknown or abbreviates several ('?', optopt 0);
// else an unknown short option, optopt the letter. `spelled` is the argv element it stopped
// at.
Failure option_mistake(int option, const char *spelled) {
    const bool long_form = std::strncmp(spelled, "--", 2) == 0;
    if (option == ':') {
        if (long_form)
            return named_failure(FailureKind::kLongOptionNeedsArgument, long_name_of(optopt));
        return letter_failure(FailureKind::kShortOptionNeedsArgument, static_cast<char>(optopt));
    }
    if (optopt == 0) {
        if (long_form && count_abbreviated(spelled) > 1) {
            Failure failure = named_failure(FailureKind::kAmbiguousOption, spelled);
            failure.long_options = kLongOptions;
            return failure;
        }
        return named_failure(FailureKind::kUnrecognizedOption, spelled);
    }
    if (long_option_of(optopt) != nullptr)
        return named_failure(FailureKind::kOptionTakesNoArgument, long_name_of(optopt));
    return letter_failure(FailureKind::kInvalidOption, static_cast<char>(optopt));
}

// -y takes an argument, which is ignored; one given as the next element is taken only when
// it is all digits (or empty), so that `-y FILE` still reads FILE, as with sort.
void skip_y_argument(char **argv) {
    if (optarg != argv[optind - 1]) return;
    if (optarg[std::strspn(optarg, "0123456789")] != '\0') --optind;
}

}  // namespace

Failure parse_command_line(int argc, char **argv, const char **files, const char **directories,
                           CommandLine &result) {
    result = CommandLine{};
    result.files = files;
    result.spill.temporary_directories = directories;
    // getopt_long keeps state between calls and permutes argv so that operands come last.
    opterr = 0;
    optind = 0;
    for (;;) {
        int long_index = -1;
        const int option = getopt_long(argc, argv, kShortOptions, kLongOptions, &long_index);
        if (option == -1) break;
        const bool long_form = long_index >= 0;
        Failure failure = no_failure();
        switch (option) {
            case kHelpOption:
                result.action = CommandLine::Action::kHelp;
                return no_failure();
            case kVersionOption:
                result.action = CommandLine::Action::kVersion;
                return no_failure();
            case 'S':
                failure = read_buffer_size(long_form, optarg, result.spill);
                break;
            case 'm':
                result.merge = true;
                break;
            case 'T':
                directories[result.spill.temporary_directory_count++] = optarg;
                break;
            case 'o':
                // The same name again is no conflict.
                if (result.output_file != nullptr && std::strcmp(result.output_file, optarg) != 0)
                    return plain_failure(FailureKind::kOutputFiles);
                result.output_file = optarg;
                break;
            case 'z':
                result.zero_terminated = true;
                break;
            case kBatchSizeOption:
                failure = read_batch_size(optarg, result.spill);
                break;
            case kParallelOption:
                failure = read_thread_limit(optarg, result.thread_limit);
                break;
            case 'u':
            case 's':
                break;
            case 'y':
                skip_y_argument(argv);
                break;
            default:
                if (const RefusedOption *refused = refused_option(option))
                    return refusal(*refused, long_form, optarg);
                return option_mistake(option, argv[optind - 1]);
        }
        if (failure.failed()) return failure;
    }
    for (int i = optind; i < argc; ++i) files[result.file_count++] = argv[i];
    return no_failure();
}

Failure print_help() {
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
        "written is distinct), -s, --stable (equal lines are equal bytes) and -y ARG\n"
        "(an old option sort ignores; a separate ARG only when it is all digits).\n"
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

Failure print_version() {
    std::printf("%s %s\n", kProgramName, TREE01_SORT_VERSION);
    return finish_standard_output();
}

}  // namespace tree01_sort
