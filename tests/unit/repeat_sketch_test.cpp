// The load-time sorter's estimate of repeated records (module/repeat_sketch.h) against the
// exact count: it must see repeats where there are some, so that they are dropped, and see
// none among distinct records, so that no round is made for nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "module/repeat_sketch.h"
#include "param_names.h"

namespace tree01::test {
namespace {

struct SketchCase {
    const char *name;
    std::size_t count;
    std::size_t pool;  // records are drawn from this many (0: every record distinct)
    bool same_prefix;  // every record has the same first 8 characters, lengths differ
};

std::vector<LineKey> records(const SketchCase &sketch_case) {
    std::mt19937_64 random(7);
    std::vector<LineKey> keys(sketch_case.count);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint64_t draw =
            sketch_case.pool == 0 ? random() : random() % sketch_case.pool * 0x9e3779b97f4a7c15u;
        keys[i].prefix = sketch_case.same_prefix ? 0x6162636465666768u : draw;
        keys[i].size = sketch_case.same_prefix ? static_cast<std::uint32_t>(draw % 4096)
                                               : static_cast<std::uint32_t>(32 + draw % 17);
        keys[i].position = static_cast<std::uint32_t>(i);
    }
    return keys;
}

std::size_t exact_repeats(const std::vector<LineKey> &keys) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> seen;
    for (const LineKey &key : keys) seen.push_back({key.prefix, key.size});
    std::sort(seen.begin(), seen.end());
    return keys.size() -
           static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

class Sketch : public testing::TestWithParam<SketchCase> {};

TEST_P(Sketch, EstimatesRepeatedRecordsWithinAPercent) {
    const std::vector<LineKey> keys = records(GetParam());
    RepeatSketch sketch;
    sketch.allocate();
    // Twice over the same sketch: clearing must forget the first pass.
    for (int pass = 0; pass < 2; ++pass) {
        sketch.clear();
        for (const LineKey &key : keys) sketch.note(key);
        const double exact = static_cast<double>(exact_repeats(keys));
        EXPECT_NEAR(static_cast<double>(sketch.repeats()), exact,
                    static_cast<double>(keys.size()) / 100 + 2)
            << "pass " << pass;
        EXPECT_EQ(sketch.noted(), keys.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Records, Sketch,
    testing::Values(SketchCase{"none", 0, 0, false}, SketchCase{"distinct", 300000, 0, false},
                    SketchCase{"as many as it counts", RepeatSketch::kBits, 0, false},
                    SketchCase{"one repeated", 100000, 1, false},
                    SketchCase{"a thousand repeated", 300000, 1000, false},
                    SketchCase{"half repeats", 200000, 100000, false},
                    SketchCase{"shared prefix", 100000, 0, true}),
    CaseName());

}  // namespace
}  // namespace tree01::test
