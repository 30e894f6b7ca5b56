// The search for line ends in the held lines: every byte read is searched once, even when
// the allowance refuses a line's record and the search is made again after it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/io/held_lines.h"
#include "tests/cli/scratch_directory.h"

namespace tree01_sort {
namespace {

// What the allowance refuses is counted here, for every test of the file.
int allowances_asked = 0;
int refused_request = 0;  // the request refused, counted from 1; 0: none

bool refuse_one_request(const void *, std::size_t) {
    return ++allowances_asked != refused_request;
}

std::vector<std::string> held_strings(const HeldLines &held) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < held.count; ++i) {
        const LineView line = held_line(held, i);
        lines.emplace_back(reinterpret_cast<const char *>(line.bytes), line.size);
    }
    return lines;
}

TEST(HeldLines, EachByteIsSearchedOnceThroughARefusedRecord) {
    test::ScratchDirectory scratch;
    const std::string first(300, 'x');
    const std::string input = first + "\nb\nlast";
    const std::string path = scratch.write("input", input);
    InputFile file{path.c_str(), false, false, 0};
    // The first request is for the bytes of the first read; the second, for the first line's
    // record, is refused; every later one is granted.
    for (const std::size_t block : {std::size_t{7}, std::size_t{1} << 16}) {
        SCOPED_TRACE(block);
        allowances_asked = 0;
        refused_request = 2;
        auto held = std::make_unique<HeldLines>();
        init_held_lines(*held, &file, 1, '\n', block, BufferAllowance{refuse_one_request, nullptr});
        while (read_more(*held)) {
        }
        ASSERT_EQ(held->failure.kind, FailureKind::kMemory);
        EXPECT_EQ(held->count, 0u);
        // As the caller does once more room is granted.
        held->failure = no_failure();
        while (read_more(*held)) {
        }
        EXPECT_FALSE(held->failure.failed());
        EXPECT_EQ(held_strings(*held), (std::vector<std::string>{first, "b", "last"}));
        // The terminator the last line lacked is searched too.
        EXPECT_EQ(held->scanned_total, input.size() + 1);
        release_held_lines(*held);
    }
}

}  // namespace
}  // namespace tree01_sort
