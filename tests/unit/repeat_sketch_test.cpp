// The load-time sorter's estimate of repeated records (module/repeat_sketch.h) against the
// exact count: it must see repeats where there are some, including repeats of records noted
// before the mark, so that they are dropped, and see none among distinct records, so that no
// round is made for nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "module/repeat_sketch.h"
#include "tests/unit/param_names.h"

namespace tree01::test {
namespace {

struct SketchCase {
    const char *name;
    std::size_t before;  // records noted before the mark
    std::size_t after;   // records noted after it, whose repeats are estimated
    std::size_t pool;    // records are drawn from this many (0: every record distinct)
    bool same_prefix;    // every record has the same first 8 characters, lengths differ
};

std::vector<LineKey> records(std::size_t count, std::size_t pool, bool same_prefix,
                             std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<LineKey> keys(count);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint64_t draw = pool == 0 ? random() : random() % pool * 0x9e3779b97f4a7c15u;
        keys[i].prefix = same_prefix ? 0x6162636465666768u : draw;
        keys[i].size = same_prefix ? static_cast<std::uint32_t>(draw % 4096)
                                   : static_cast<std::uint32_t>(32 + draw % 17);
        keys[i].position = static_cast<std::uint32_t>(i);
    }
    return keys;
}

using Record = std::pair<std::uint64_t, std::uint32_t>;

// How many of `after` repeat a record of `before` or an earlier one of `after`.
std::size_t exact_repeats(const std::vector<LineKey> &before, const std::vector<LineKey> &after) {
    std::vector<Record> seen;
    for (const LineKey &key : before) seen.push_back({key.prefix, key.size});
    std::sort(seen.begin(), seen.end());
    const auto distinct_before =
        static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    seen.resize(distinct_before);
    for (const LineKey &key : after) seen.push_back({key.prefix, key.size});
    std::sort(seen.begin(), seen.end());
    const auto distinct_all =
        static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    return after.size() - (distinct_all - distinct_before);
}

class Sketch : public testing::TestWithParam<SketchCase> {};

TEST_P(Sketch, TellsRepeatsSinceTheMarkWithinAPercent) {
    const SketchCase &sketch_case = GetParam();
    // Records after the mark are drawn from the same pool as those before it.
    const std::vector<LineKey> before =
        records(sketch_case.before, sketch_case.pool, sketch_case.same_prefix, 7);
    const std::vector<LineKey> after = records(sketch_case.after, sketch_case.pool,
                                               sketch_case.same_prefix, sketch_case.pool ? 8 : 9);
    RepeatSketch sketch;
    sketch.allocate();
    for (const LineKey &key : before) sketch.note(key);
    sketch.mark();
    for (const LineKey &key : after) sketch.note(key);
    EXPECT_EQ(sketch.noted_since_mark(), after.size());

    const std::size_t exact = exact_repeats(before, after);
    const std::size_t margin = after.size() / 100 + 2;
    EXPECT_TRUE(sketch.repeats_fewer_than(exact + margin)) << exact << " repeats";
    if (exact > margin) {
        EXPECT_FALSE(sketch.repeats_fewer_than(exact - margin)) << exact << " repeats";
    }
}

// The same lines read twice over: every line after the mark repeats one before it, though
// none repeats another after it.
TEST(Sketch, SeesRepeatsOfRecordsNotedBeforeTheMark) {
    const std::vector<LineKey> lines = records(200000, 0, false, 5);
    RepeatSketch sketch;
    sketch.allocate();
    for (const LineKey &key : lines) sketch.note(key);
    sketch.mark();
    for (const LineKey &key : lines) sketch.note(key);
    EXPECT_FALSE(sketch.repeats_fewer_than(lines.size() / 32));
}

INSTANTIATE_TEST_SUITE_P(
    Records, Sketch,
    testing::Values(SketchCase{"none", 0, 0, 0, false}, SketchCase{"distinct", 0, 300000, 0, false},
                    SketchCase{"distinct after distinct", 1000000, 1000000, 0, false},
                    SketchCase{"one repeated", 0, 100000, 1, false},
                    SketchCase{"a thousand repeated", 50000, 300000, 1000, false},
                    SketchCase{"half repeats", 0, 200000, 100000, false},
                    SketchCase{"repeats of earlier ones", 150000, 300000, 150000, false},
                    SketchCase{"shared prefix", 0, 100000, 0, true}),
    CaseName());

}  // namespace
}  // namespace tree01::test
