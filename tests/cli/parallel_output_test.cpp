// Pieces gathered by several threads must come out byte for byte as the one-thread writer
// puts them: across slice and block edges, at the size where pieces stop being copied, with
// empty pieces and bytes already in the sink; and a failing write must end every thread and
// be reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "cli/io/byte_io.h"
#include "cli/io/parallel_output.h"
#include "tests/cli/scratch_directory.h"

namespace tree01_sort {
namespace {

struct PieceTable {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, size
};

Piece table_piece(const void *context, std::size_t i) {
    const auto &table = *static_cast<const PieceTable *>(context);
    const auto [offset, size] = table.spans[i];
    return {reinterpret_cast<const unsigned char *>(table.bytes.data()) + offset, size};
}

// `count` pieces of sizes drawn by `size_of(i, rng)`, each of bytes of its own.
template <typename SizeOf>
PieceTable make_pieces(std::size_t count, SizeOf size_of) {
    std::mt19937 rng(7);
    PieceTable table;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = size_of(i, rng);
        table.spans.emplace_back(table.bytes.size(), size);
        for (std::size_t k = 0; k < size; ++k) table.bytes.push_back(static_cast<char>(rng()));
    }
    return table;
}

struct GatherCase {
    const char *name;
    PieceTable pieces;
    std::string held_first;  // in the sink before the pieces
};

std::vector<GatherCase> gather_cases() {
    std::vector<GatherCase> cases;
    cases.push_back({"no pieces", make_pieces(0, [](auto, auto &) { return 1; }), ""});
    cases.push_back({"fewer than a slice", make_pieces(10, [](auto i, auto &) { return i; }), ""});
    cases.push_back({"short pieces over many slices",
                     make_pieces(70000, [](auto, auto &rng) { return 1 + rng() % 60; }), "head\n"});
    cases.push_back(
        {"around the copied size",
         make_pieces(9000, [](auto i, auto &) { return kPieceWrittenInPlace - 2 + i % 4; }), ""});
    cases.push_back({"blocks that overflow",
                     make_pieces(12000, [](auto, auto &rng) { return 150 + rng() % 200; }), ""});
    cases.push_back({"empty and long pieces mixed",
                     make_pieces(10000,
                                 [](auto i, auto &rng) {
                                     return i % 3 == 0 ? 0 : (i % 97 == 0 ? 70000 : rng() % 9);
                                 }),
                     std::string(1000, 'h')});
    return cases;
}

class ParallelOutput : public testing::Test {
  protected:
    test::ScratchDirectory scratch;

    // What the writer puts in a fresh file, and whether it said it succeeded.
    std::string written(const GatherCase &c, unsigned threads, bool &ok) {
        const std::string path = scratch.path() + "/out";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        auto *sink = new ByteSink;
        init_byte_sink(*sink, fd);
        ok = sink_write(*sink, reinterpret_cast<const unsigned char *>(c.held_first.data()),
                        c.held_first.size());
        ok = ok && sink_write_pieces_in_parallel(*sink, c.pieces.spans.size(), table_piece,
                                                 &c.pieces, threads);
        EXPECT_EQ(sink->used, 0u);
        delete sink;
        close(fd);
        return test::read_file(path);
    }
};

TEST_F(ParallelOutput, ThreadsWriteWhatOneWrites) {
    for (const GatherCase &c : gather_cases()) {
        std::string expected = c.held_first;
        for (const auto &[offset, size] : c.pieces.spans)
            expected += c.pieces.bytes.substr(offset, size);
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
            bool ok = false;
            const std::string out = written(c, threads, ok);
            EXPECT_TRUE(ok);
            EXPECT_TRUE(out == expected) << out.size() << " bytes, expected " << expected.size();
        }
    }
}

TEST_F(ParallelOutput, FailedWriteStopsEveryThread) {
    const PieceTable pieces = make_pieces(100000, [](auto, auto &rng) { return 1 + rng() % 40; });
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    auto *sink = new ByteSink;
    init_byte_sink(*sink, fd);
    EXPECT_FALSE(
        sink_write_pieces_in_parallel(*sink, pieces.spans.size(), table_piece, &pieces, 8));
    EXPECT_EQ(sink->error_number, ENOSPC);
    // Once failed, nothing more is tried.
    EXPECT_FALSE(
        sink_write_pieces_in_parallel(*sink, pieces.spans.size(), table_piece, &pieces, 8));
    delete sink;
    close(fd);
}

TEST(OutputThreads, OnlyForEnoughPieces) {
    EXPECT_EQ(output_threads(kParallelOutputFrom - 1, 8), 1u);
    EXPECT_EQ(output_threads(kParallelOutputFrom * 4, 1), 1u);
    EXPECT_LE(output_threads(kParallelOutputFrom * 4, 3), 3u);
    EXPECT_GE(output_threads(kParallelOutputFrom * 4, 3), 1u);
}

}  // namespace
}  // namespace tree01_sort
