// Where the run cutter ends runs: after the line that brings a run's estimate to the budget,
// never before a run's first line, never inside a line, whatever the reads' size; with a
// file for every run unless the first holds the whole input; and with the failures handed
// back to the caller.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "cli/io/held_lines.h"
#include "cli/runs/run_cutter.h"
#include "cli/runs/temporary_files.h"
#include "tests/cli/scratch_directory.h"

namespace tree01_sort {
namespace {

using Runs = std::vector<std::vector<std::string>>;

// Lines "0".."9" and so on: each one byte long, so each costs the same.
std::string short_lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(1, char('a' + i % 26)) + "\n";
    return text;
}

// The command's state for one input; too big for the stack.
struct Cutting {
    std::vector<InputFile> inputs;
    HeldLines held;
    ByteSink sink;
    RunCutter cutter;
    ReadResult last = ReadResult::kLine;
    Failure failure = no_failure();
    std::vector<bool> unterminated;  // of the lines handed out as strings, in order

    Cutting(TemporaryDirectories &directories, const std::vector<std::string> &paths,
            std::size_t budget, std::size_t block) {
        for (const std::string &path : paths)
            inputs.push_back(InputFile{strdup(path.c_str()), false, false, 0});
        init_held_lines(held, inputs.data(), static_cast<int>(inputs.size()), '\n', block,
                        BufferAllowance{});
        init_byte_sink(sink, -1);
        init_run_cutter(cutter, budget, 16, held, sink, directories);
    }
    ~Cutting() {
        release_run_cutter(cutter);
        release_held_lines(held);
        for (InputFile &input : inputs) free(const_cast<char *>(input.name));
    }

    // Closes the run that just ended; whether another follows.
    bool next_run() {
        int error = 0;
        EXPECT_TRUE(finish_run_file(cutter, error)) << error;
        return start_next_run(cutter);
    }

    // The lines as the module reads them one at a time, run by run.
    Runs by_line() {
        Runs runs;
        do {
            runs.emplace_back();
            LineView line;
            while ((last = read_run_line(cutter, line, failure)) == ReadResult::kLine) {
                runs.back().emplace_back(reinterpret_cast<const char *>(line.bytes), line.size);
                unterminated.push_back(line.newline_missing);
            }
        } while (last == ReadResult::kEnd && next_run());
        return runs;
    }

    // The lines as the module takes them as bytes, a run at a time.
    Runs taken() {
        Runs runs;
        do {
            Tree01HeldLines lines{};
            last = take_run(cutter, lines, failure);
            if (last != ReadResult::kLine) break;
            runs.emplace_back();
            for (std::size_t i = cutter.handed - lines.count; i < cutter.handed; ++i) {
                const LineView line = held_line(held, i);
                runs.back().emplace_back(reinterpret_cast<const char *>(line.bytes), line.size);
            }
        } while (next_run());
        return runs;
    }
};

// A run of the string route whose lines are all one byte long costs this a line.
const std::size_t kShortLineHeap = estimated_line_heap(1);
const std::size_t kShortLineHeld = estimated_held_line(1);

struct CutCase {
    const char *name;
    std::string input;
    std::size_t lines_per_run;  // the budget, in short lines
    std::vector<std::size_t> run_sizes;
    int run_files;
};

const CutCase kCutCases[] = {
    {"whole input in one run", short_lines(5), 100, {5}, 0},
    {"input exactly fills the first run", short_lines(4), 4, {4}, 0},
    {"runs of two", short_lines(5), 2, {2, 2, 1}, 3},
    {"input exactly fills the last run", short_lines(4), 2, {2, 2}, 2},
    {"one line a run", short_lines(3), 1, {1, 1, 1}, 3},
    {"a line past the budget still starts a run",
     std::string(5000, 'x') + "\na\nb\n",
     2,
     {1, 2},
     2},
    {"empty input", "", 2, {0}, 0},
    {"no budget at all still takes a line a run", short_lines(3), 0, {1, 1, 1}, 3},
};

class RunCutterCuts : public testing::TestWithParam<std::size_t> {
  protected:
    test::ScratchDirectory scratch;
};

TEST_P(RunCutterCuts, ByLineAndTaken) {
    const std::size_t block = GetParam();
    for (const CutCase &c : kCutCases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.write("input", c.input);
        for (const bool as_bytes : {false, true}) {
            SCOPED_TRACE(as_bytes ? "taken as bytes" : "read line by line");
            const std::size_t cost = as_bytes ? kShortLineHeld : kShortLineHeap;
            auto cutting =
                std::make_unique<Cutting>(scratch.directories(), std::vector<std::string>{path},
                                          c.lines_per_run * cost, block);
            const Runs runs = as_bytes ? cutting->taken() : cutting->by_line();
            EXPECT_EQ(cutting->last, as_bytes ? ReadResult::kLine : ReadResult::kEnd);
            std::vector<std::size_t> sizes;
            std::string joined;
            for (const auto &run : runs) {
                sizes.push_back(run.size());
                for (const std::string &line : run) joined += line + "\n";
            }
            EXPECT_EQ(sizes, c.run_sizes);
            EXPECT_EQ(joined, c.input);
            EXPECT_EQ(cutting->cutter.run_count, c.run_files);
            EXPECT_TRUE(cutting->cutter.input_over);
            // However the reads cut the lines, each byte is searched for a line end once.
            EXPECT_EQ(cutting->held.scanned_total, c.input.size());
        }
        remove_all_temporary_files();
    }
}

// 1: every line is cut across reads; 3: some are; 64 KiB: none.
INSTANTIATE_TEST_SUITE_P(ReadSizes, RunCutterCuts, testing::Values(1, 3, 1u << 16));

TEST(RunCutter, EveryInputEndsItsLastLine) {
    test::ScratchDirectory scratch;
    const std::vector<std::string> paths = {
        scratch.write("one", "a\nb"), scratch.write("empty", ""), scratch.write("two", "c\n")};
    auto cutting = std::make_unique<Cutting>(scratch.directories(), paths, 100 * kShortLineHeap, 2);
    EXPECT_EQ(cutting->by_line(), (Runs{{"a", "b", "c"}}));
    EXPECT_EQ(cutting->unterminated, (std::vector<bool>{false, true, false}));
}

TEST(RunCutter, HandsBackAnInputThatCannotBeOpened) {
    test::ScratchDirectory scratch;
    const std::string missing = scratch.path() + "/missing";
    auto cutting = std::make_unique<Cutting>(
        scratch.directories(), std::vector<std::string>{scratch.write("first", "a\n"), missing},
        100 * kShortLineHeap, 1u << 16);
    const Runs runs = cutting->by_line();
    EXPECT_EQ(runs, (Runs{{"a"}}));
    EXPECT_EQ(cutting->last, ReadResult::kOpenFailed);
    EXPECT_EQ(cutting->failure.kind, FailureKind::kOpen);
    EXPECT_EQ(cutting->failure.error_number, ENOENT);
    EXPECT_EQ(std::string(cutting->failure.name), missing);
}

TEST(RunCutter, HandsBackARunFileThatCannotBeMade) {
    test::ScratchDirectory scratch;
    const std::string input = scratch.write("input", short_lines(3));
    const std::string nowhere = scratch.path() + "/no-such-directory";
    const char *chosen[] = {nowhere.c_str()};
    TemporaryDirectories directories = choose_temporary_directories(chosen, 1);
    for (const bool as_bytes : {false, true}) {
        auto cutting =
            std::make_unique<Cutting>(directories, std::vector<std::string>{input},
                                      as_bytes ? kShortLineHeld : kShortLineHeap, 1u << 16);
        if (as_bytes)
            cutting->taken();
        else
            cutting->by_line();
        EXPECT_EQ(cutting->last, ReadResult::kRunFileFailed);
        char message[2048];
        describe_failure(message, sizeof message, cutting->failure);
        EXPECT_NE(std::string(message).find("no-such-directory"), std::string::npos) << message;
        EXPECT_EQ(cutting->cutter.run_count, 0);
    }
}

}  // namespace
}  // namespace tree01_sort
