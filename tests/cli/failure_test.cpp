// The words each kind of failure is reported in: the one place the command's messages are
// composed, so a kind given the wrong words, or a name quoted the wrong way, shows here.
#include <fcntl.h>
#include <getopt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <string>

#include "cli/messages/diagnostics.h"
#include "cli/messages/failure.h"

namespace tree01_sort {
namespace {

// Checks the text, the optional second line and the exit status that a Failure value turns into,
// without running the command. Failures are built by the same small constructors throughout, some
// adjusted by the helpers below, and laid out in a table of rows that one test walks through. Two
// further tests cover what a table row cannot show: endings that must write nothing, observed
// through a pipe, and a name too long for the buffer. The rows are only read, so their order does
// not matter, and a new message is covered by adding a row.
struct WordsCase {
    const char *name;
    Failure failure;
    std::string expected;
    std::string note = "";  // the line after it, when the kind has one
};

// A few long options, for an abbreviation that fits several.
const option kSomeLongOptions[] = {
    {"batch-size", required_argument, nullptr, 1},
    {"buffer-size", required_argument, nullptr, 'S'},
    {"merge", no_argument, nullptr, 'm'},
    {nullptr, 0, nullptr, 0},
};

// The failure is given the option table as well as the spelling, because the message lists the
// candidates by name. The table has static storage, so it outlives the failures that refer to it.
// In "--b=1" only the part before the equals sign takes part in the match: batch-size and
// buffer-size begin with b, merge does not, yet the message repeats the spelling whole.
Failure ambiguous(const char *spelled) {
    Failure failure = named_failure(FailureKind::kAmbiguousOption, spelled);
    failure.long_options = kSomeLongOptions;
    return failure;
}

// Takes the failure by value and hands back the changed copy, so that a row of the table can be
// written as one expression. The need is the limit the message quotes. It may be a plain count,
// such as 1021, or a number of bytes that is printed in larger units: 1 << 48 bytes is 262144G,
// and 16 << 20 is 16M.
Failure with_need(Failure failure, std::size_t need) {
    failure.need = need;
    return failure;
}

// The limits are passed in bytes and reported in KiB, so 64 * kKiB, which is 65536, must read "64
// KiB".
constexpr std::size_t kKiB = 1024;

// The file rows pin down the quoting. A plain name such as in stands bare, one with a space gets
// single quotes, and one with an apostrophe gets double quotes. The directory for temporary files
// is quoted even when plain, and a null name on a write stands for standard output. The row with a
// NUL gives its length on both sides, since a string built from the bare literal would stop at
// "a". Rows that leave out the last field expect no second line.
const WordsCase kWordsCases[] = {
    {"memory", memory_failure(), "memory exhausted"},
    {"cannot read", file_failure(FailureKind::kCannotRead, "in", EACCES),
     "cannot read: in: Permission denied"},
    {"stat", file_failure(FailureKind::kStat, "-", EBADF), "stat failed: -: Bad file descriptor"},
    {"open", file_failure(FailureKind::kOpen, "in", ENOENT),
     "open failed: in: No such file or directory"},
    {"read of a name with a space", file_failure(FailureKind::kRead, "a b", EIO),
     "read failed: 'a b': Input/output error"},
    {"write to a file", file_failure(FailureKind::kWrite, "out", ENOSPC),
     "write failed: out: No space left on device"},
    {"write to standard output", file_failure(FailureKind::kWrite, nullptr, EPIPE),
     "write failed: 'standard output': Broken pipe"},
    {"plain directory, quoted all the same",
     file_failure(FailureKind::kTemporaryFile, "/tmp/x", EACCES),
     "cannot create temporary file in '/tmp/x': Permission denied"},
    {"directory with an apostrophe", file_failure(FailureKind::kTemporaryFile, "it's", ENOENT),
     "cannot create temporary file in \"it's\": No such file or directory"},

    // The command line.
    {"long option without its argument",
     named_failure(FailureKind::kLongOptionNeedsArgument, "output"),
     "option '--output' requires an argument"},
    {"short option without its argument",
     letter_failure(FailureKind::kShortOptionNeedsArgument, 'S'),
     "option requires an argument -- 'S'"},
    {"abbreviation of several, given a value", ambiguous("--b=1"),
     "option '--b=1' is ambiguous; possibilities: '--batch-size' '--buffer-size'"},
    {"unknown long option", named_failure(FailureKind::kUnrecognizedOption, "--bogus"),
     "unrecognized option '--bogus'"},
    {"argument to an option that takes none",
     named_failure(FailureKind::kOptionTakesNoArgument, "merge"),
     "option '--merge' doesn't allow an argument"},
    {"unknown short option", letter_failure(FailureKind::kInvalidOption, 'q'),
     "invalid option -- 'q'"},
    {"ordering option, long with its argument",
     named_failure(FailureKind::kRefusedOrdering, "key", "1,2"),
     "option '--key=1,2' is not supported: tree01-sort sorts whole lines in byte order only"},
    {"checking option, short", letter_failure(FailureKind::kRefusedChecking, 'c'),
     "option '-c' is not supported: tree01-sort sorts; it does not check whether input is "
     "sorted"},
    {"compression", named_failure(FailureKind::kRefusedCompression, "compress-program", "gzip"),
     "option '--compress-program=gzip' is not supported: tree01-sort does not compress its "
     "temporary files"},
    {"debugging", named_failure(FailureKind::kRefusedDebugging, "debug"),
     "option '--debug' is not supported: tree01-sort has no keys or locale rules to annotate"},
    {"list of files", named_failure(FailureKind::kRefusedFileList, "files0-from", "list"),
     "option '--files0-from=list' is not supported: tree01-sort reads only the files named as "
     "operands"},
    {"invalid size", named_failure(FailureKind::kArgumentInvalid, "-S", "x"),
     "invalid -S argument 'x'"},
    {"invalid suffix", named_failure(FailureKind::kArgumentSuffixInvalid, "--parallel", "4q"),
     "invalid suffix in --parallel argument '4q'"},
    {"size too large", named_failure(FailureKind::kArgumentTooLarge, "--buffer-size", "99E"),
     "--buffer-size argument '99E' too large"},
    {"batch size past the descriptor limit",
     with_need(named_failure(FailureKind::kBatchSizeTooLarge, "--batch-size", "5000"), 1021),
     "--batch-size argument '5000' too large",
     "maximum --batch-size argument with current rlimit is 1021"},
    {"batch size below the smallest",
     with_need(named_failure(FailureKind::kBatchSizeBelowMinimum, "--batch-size", "1"), 2),
     "invalid --batch-size argument '1'", "minimum --batch-size argument is '2'"},
    {"no threads", plain_failure(FailureKind::kNoThreads), "number in parallel must be nonzero"},
    {"two outputs", plain_failure(FailureKind::kOutputFiles), "multiple output files specified"},

    // Size settings in the environment.
    {"malformed setting with a blank",
     named_failure(FailureKind::kSettingMalformed, "TREE01_HEAP_SIZE", "1 G"),
     "invalid TREE01_HEAP_SIZE '1 G': expected bytes, or a number with K, M or G"},
    {"setting too large, its value plain",
     with_need(named_failure(FailureKind::kSettingTooLarge, "GC_MAXIMUM_HEAP_SIZE", "9999999G"),
               std::size_t{1} << 48),
     "invalid GC_MAXIMUM_HEAP_SIZE '9999999G': at most 262144G"},
    {"heap limit below the smallest",
     with_need(named_failure(FailureKind::kHeapBelowMinimum, "TREE01_HEAP_SIZE", "0"),
               std::size_t{16} << 20),
     "invalid TREE01_HEAP_SIZE '0': the Lisp heap needs at least 16M"},
    {"initial heap above the limit",
     with_need(named_failure(FailureKind::kHeapAboveLimit, "GC_INITIAL_HEAP_SIZE", "1G"),
               std::size_t{64} << 20),
     "invalid GC_INITIAL_HEAP_SIZE '1G': more than the heap limit of 64M"},

    // Limits the runtime cannot start under.
    {"stack", size_failure(FailureKind::kStackLimit, 64 * kKiB, 128 * kKiB),
     "cannot start: the stack limit (ulimit -s) of 64 KiB is below the 128 KiB needed"},
    {"data size", size_failure(FailureKind::kDataLimit, 10240 * kKiB, 36000 * kKiB),
     "cannot start: the data size limit (ulimit -d) of 10240 KiB is below the 36000 KiB needed"},
    {"address space", size_failure(FailureKind::kAddressSpaceLimit, 10240 * kKiB, 36000 * kKiB),
     "cannot start: the address space limit (ulimit -v) of 10240 KiB is below the 36000 KiB "
     "needed"},

    // The module.
    {"own location unknown", plain_failure(FailureKind::kModuleLocationUnknown),
     "cannot find tree01.fas: the command's own location is unknown; set TREE01_FAS"},
    {"module in neither place",
     named_failure(FailureKind::kModuleNotFound, "/p/lib/tree01.fas", "/p/bin/tree01.fas"),
     "cannot find tree01.fas: neither /p/lib/tree01.fas nor /p/bin/tree01.fas is readable; set "
     "TREE01_FAS"},
    {"module unreadable", file_failure(FailureKind::kModuleUnreadable, "/m.fas", EIO),
     "cannot read the module: /m.fas: Input/output error"},
    {"module is a directory, its name quoted",
     named_failure(FailureKind::kModuleIsDirectory, "my module"),
     "cannot load the module 'my module': it is a directory"},
    {"module is no shared object", named_failure(FailureKind::kModuleNotSharedObject, "m.fas"),
     "cannot load the module m.fas: it is not a shared object"},
    {"module for another machine", named_failure(FailureKind::kModuleNotForThisMachine, "m.fas"),
     "cannot load the module m.fas: it is not an x86-64 shared object"},
    {"module truncated", named_failure(FailureKind::kModuleTruncated, "m.fas"),
     "cannot load the module m.fas: it is truncated"},
    {"loaded module's entry", plain_failure(FailureKind::kModuleEntryMissing),
     "cannot find the loaded module's entry"},

    // The runtime, in its own words where it has some.
    {"collector with a reason",
     text_failure(FailureKind::kCollectorGaveUp, "Too many heap sections", 0),
     "the collector failed: Too many heap sections"},
    {"collector without one", text_failure(FailureKind::kCollectorGaveUp, nullptr, 0),
     "the collector failed"},
    {"boot", text_failure(FailureKind::kBootFailed, ": FILE-ERROR: Input/output error", 0),
     "cannot start: the runtime's initialization failed: FILE-ERROR: Input/output error"},
    {"condition", text_failure(FailureKind::kCondition, "boom on two lines", 17),
     "boom on two lines"},
    {"condition with a NUL", text_failure(FailureKind::kCondition, "a\0b", 3),
     std::string("a\0b", 3)},
    {"condition with no report", text_failure(FailureKind::kCondition, "", 0), "unknown failure"},
};

TEST(Failure, IsDescribedInTheCommandsWords) {
    for (const WordsCase &c : kWordsCases) {
        // Names the row in the output when a check fails, since all rows share the same lines of
        // code.
        SCOPED_TRACE(c.name);
        char text[512];
        const std::size_t length = describe_failure(text, sizeof text, c.failure);
        // The string is built from the returned length rather than up to the first NUL, which
        // checks the length too and lets the message "a\0b" be compared over all 3 bytes.
        EXPECT_EQ(std::string(text, length), c.expected);
        EXPECT_TRUE(c.failure.failed());
        // Every row is a failure that ends the command with status 2. A kind that carries a status
        // of its own belongs in the next test instead.
        EXPECT_EQ(c.failure.exit_status, 2);
        char note[512];
        const bool noted = describe_failure_note(note, sizeof note, c.failure);
        // The note buffer is read only when the call says it wrote one. Without a note an empty
        // string is compared, so a row also fails if its kind produces a second line the row does
        // not mention.
        EXPECT_EQ(noted ? std::string(note) : std::string(), c.note);
    }
    EXPECT_FALSE(no_failure().failed());
}

// Kinds that end the command without words of their own report nothing: the status is all
// there is.
TEST(Failure, EndsWithNoWordsWhereTheyWereSaidOrNotNeeded) {
    // The first ending carries its own status, 5, and the second is success, 0. The statuses below
    // are matched to them by position.
    const Failure endings[] = {ending_failure(FailureKind::kLoadedCodeQuit, 5), no_failure()};
    const int statuses[] = {5, 0};
    int reports[2];
    // The pipe is non-blocking because the read below finds it empty while its write end is still
    // open, and would otherwise wait forever. The test stops here if there is no pipe, as the
    // descriptors would be unset.
    ASSERT_EQ(pipe2(reports, O_NONBLOCK), 0);
    for (std::size_t i = 0; i < std::size(endings); ++i) {
        char text[64] = "x";
        EXPECT_EQ(describe_failure(text, sizeof text, endings[i]), 0u);
        // The status comes back even though there is nothing to say, so a caller can use the
        // result directly as the exit status.
        EXPECT_EQ(report_failure_to(reports[1], endings[i]), statuses[i]);
    }
    char written[64];
    // With the write end open, -1 means that the pipe is empty, so neither report wrote a byte.
    // This has to come before the closes: once the write end was closed, an empty pipe would give
    // 0 instead.
    EXPECT_EQ(read(reports[0], written, sizeof written), -1);
    close(reports[0]);
    close(reports[1]);
}

TEST(Failure, CutsALongNameAndKeepsTheReason) {
    // The name alone is more than twice the size of the buffer, so the message cannot fit whole.
    // The words around the name take about 60 bytes, which leaves room for fewer than 200 of its
    // 600.
    const std::string directory(600, 'd');
    char text[256];
    describe_failure(text, sizeof text,
                     file_failure(FailureKind::kTemporaryFile, directory.c_str(), ENOENT));
    const std::string message(text);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // Together with the next check it shows that the cut falls inside the name, leaving the
    // opening words and the reason whole.
    EXPECT_EQ(message.rfind("cannot create temporary file in '", 0), 0u) << message;
    EXPECT_NE(message.find(": No such file or directory"), std::string::npos) << message;
    // The message was read back as a C string, so it must stay below 256 to leave room for the
    // terminating NUL.
    EXPECT_LT(message.size(), sizeof text);
}

}  // namespace
}  // namespace tree01_sort
