// The merge of sorted runs: every distinct line once, in byte order, however many runs there
// are for the width allowed, with lines that share long prefixes, hold NUL or high bytes,
// outgrow the read buffer, or end with NUL under -z; and the files it removes or keeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/io/byte_io.h"
#include "cli/io/input_files.h"
#include "cli/runs/run_merge.h"
#include "cli/runs/temporary_files.h"
#include "tests/cli/scratch_directory.h"

namespace tree01_sort {
namespace {

using namespace std::string_literals;

class RunMerge : public testing::Test {
  protected:
    test::ScratchDirectory scratch;
    // Declared after scratch because its initializer calls scratch.path(), and members are
    // initialized in the order they are declared.
    std::string output_path = scratch.path() + "/output";

    // A registered temporary file holding `bytes`, as the cutter leaves a run.
    const char *run(const std::string &bytes) {
        // The merge is given paths, not descriptors, so the bytes are written and the descriptor
        // closed here before the path is handed back.
        TemporaryFile file;
        EXPECT_FALSE(create_temporary_file(scratch.directories(), file).failed());
        EXPECT_EQ(write(file.fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(file.fd);
        return file.path;
    }

    // What `merge` writes through a sink on a file of its own.
    template <typename Merge>
    std::string merged(bool &ok, Merge merge) {
        // The same path serves each call in a test; O_TRUNC keeps a short result from being
        // followed by the tail of a longer earlier one.
        const int fd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ByteSink *sink = new ByteSink;
        init_byte_sink(*sink, fd);
        // A failed merge skips the flush and leaves ok false. On success the flush has to come
        // before the close and the read below, since the sink may still hold bytes.
        ok = merge(*sink) && sink_flush(*sink);
        delete sink;
        close(fd);
        return test::read_file(output_path);
    }
};

struct MergeCase {
    const char *name;
    std::vector<std::string> runs;
    int batch_size;
    std::string expected;
};

// Defined ahead of kMergeCases, whose initializers copy it: within one source file such objects
// are initialized in order of definition.
const std::string kLong(100000, 'x');  // longer than a reader's buffer

const MergeCase kMergeCases[] = {
    {"repeats across runs", {"a\nc\n", "b\nc\n", "c\n"}, 16, "a\nb\nc\n"},
    {"prefixes", {"a\nab\n", "a\naa\nb\n"}, 16, "a\naa\nab\nb\n"},
    {"long shared prefixes",
     {"abcdefgh1\nabcdefghij\n", "abcdefgh\nabcdefgh1\n"},
     16,
     "abcdefgh\nabcdefgh1\nabcdefghij\n"},
    {"NUL inside a line", {"a\0b\n"s, "a\na\0\n"s}, 16, "a\na\0\na\0b\n"s},
    {"high bytes as unsigned", {"\x7f\n\xff\n", "\x80\n"}, 16, "\x7f\n\x80\n\xff\n"},
    {"empty runs and empty lines", {"", "\nx\n", "", "\n"}, 16, "\nx\n"},
    {"lines longer than the buffer",
     {kLong + "\n", kLong + "\n" + kLong + "y\n"},
     16,
     kLong + "\n" + kLong + "y\n"},
    {"more runs than the width",
     {"4\n", "1\n5\n", "2\n", "6\n", "3\n", "1\n7\n", "0\n"},
     2,
     "0\n1\n2\n3\n4\n5\n6\n7\n"},
    {"width one short of the runs", {"c\n", "a\n", "b\n"}, 2, "a\nb\nc\n"},
    {"one run", {"a\nb\n"}, 2, "a\nb\n"},
};

// Each case makes its runs afresh, merges them into the output file and then looks at what remains
// in the directory, so a file left by one case would also fail the ones after it.
TEST_F(RunMerge, MergesRunsAndRemovesThem) {
    for (const MergeCase &c : kMergeCases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> paths;
        for (const std::string &bytes : c.runs) paths.push_back(run(bytes));
        bool ok = false;
        const std::string output = merged(ok, [&](ByteSink &sink) {
            return !merge_runs(paths.data(), int(paths.size()), c.batch_size, '\n',
                               scratch.directories(), sink)
                        .failed();
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(output, c.expected);
        // With the output alone remaining, both the given runs and whatever intermediate runs a
        // narrow width called for are gone.
        EXPECT_EQ(scratch.files(), std::vector<std::string>{"output"});
    }
}

// Here the result is itself a run, returned as a path through into, so no sink is involved. The
// line d, held by two of the three runs, is written once.
TEST_F(RunMerge, MergesIntoARunWhileRunsAccumulate) {
    const char *paths[] = {run("b\nd\n"), run("a\nd\n"), run("c\n")};
    const char *into = nullptr;
    ASSERT_FALSE(merge_into_run(paths, 3, '\n', scratch.directories(), into).failed());
    EXPECT_EQ(test::read_file(into), "a\nb\nc\nd\n");
    EXPECT_EQ(scratch.files().size(), 1u);  // the merged run alone
}

// With NUL as the terminator a newline is an ordinary byte. The first run is the single line
// "a\nb", the second holds "a" and "a\nb", so two distinct lines remain and the shorter one, a
// prefix of the other, comes first.
TEST_F(RunMerge, EndsLinesWithNulUnderZ) {
    const char *paths[] = {run("a\nb\0"s), run("a\0a\nb\0"s)};
    bool ok = false;
    const std::string output = merged(ok, [&](ByteSink &sink) {
        return !merge_runs(paths, 2, 16, '\0', scratch.directories(), sink).failed();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(output, "a\0a\nb\0"s);
}

TEST_F(RunMerge, FailsOnARunRemovedFromUnderIt) {
    const char *paths[] = {run("a\n"), run("b\n")};
    // The first run stays readable, so the failure has to come from opening the second. What
    // reached the output is not checked.
    unlink(paths[1]);
    // Starts true so that the false expected below must have been set by merged().
    bool ok = true;
    merged(ok, [&](ByteSink &sink) {
        return !merge_runs(paths, 2, 16, '\n', scratch.directories(), sink).failed();
    });
    EXPECT_FALSE(ok);
}

TEST_F(RunMerge, MergesSortedInputsAndLeavesThemInPlace) {
    // Within one input too, a repeated line is written once.
    const std::string first = scratch.write("first", "a\na\nc\n");
    const std::string second = scratch.write("second", "b\nc\nc\n");
    const std::string third = scratch.write("third", "");
    const InputFile inputs[] = {{first.c_str(), false, false, 0},
                                {second.c_str(), false, false, 0},
                                {third.c_str(), false, false, 0}};
    // Three inputs exceed a width of 2 but fit within 16, so the same answer is asked of a merge
    // in stages and of one in a single pass.
    for (const int batch_size : {2, 16}) {
        bool ok = false;
        const std::string output = merged(ok, [&](ByteSink &sink) {
            return !merge_sorted_inputs(inputs, 3, batch_size, '\n', scratch.directories(), sink)
                        .failed();
        });
        EXPECT_TRUE(ok);
        EXPECT_EQ(output, "a\nb\nc\n") << "batch size " << batch_size;
        // Unlike the runs above, the inputs belong to the user and must survive, while no
        // intermediate run may be left beside them.
        EXPECT_EQ(scratch.files(),
                  (std::vector<std::string>{"first", "output", "second", "third"}));
    }
}

}  // namespace
}  // namespace tree01_sort
