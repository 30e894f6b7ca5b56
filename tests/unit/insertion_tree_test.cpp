// The bulk builder of ordered_set/insertion_tree.h against the set itself: the tree built at
// once from the distinct items in key order must be, node for node and item for item, the
// tree a set builds by inserting the items one at a time, and, after the set has removed its
// k smallest items, the tree built from the rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/ecl_session.h"
#include "tests/unit/param_names.h"
#include "ordered_set/insertion_tree.h"

namespace tree01::test {
namespace {

struct Sequence {
    const char *name;
    std::vector<long> keys;
};

std::vector<Sequence> sequences() {
    std::mt19937 random(20261218);
    std::vector<long> ascending(300), shuffled(300), repeated(400);
    std::iota(ascending.begin(), ascending.end(), 0);
    shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (long &key : repeated) key = static_cast<long>(random() % 60);
    std::vector<long> descending(ascending.rbegin(), ascending.rend());
    return {{"empty", {}},
            {"one", {7}},
            {"ascending", ascending},
            {"descending", descending},
            {"shuffled", shuffled},
            {"with repeats", repeated},
            {"all equal", std::vector<long>(50, 3)}};
}

class InsertionTree : public testing::TestWithParam<Sequence> {
  protected:
    void SetUp() override {
        static cl_object make_set = load_module(module_path("TREE01_FAS"));
        set_ = keep(cl_funcall(1, make_set));
        const std::vector<long> &keys = GetParam().keys;
        // Items are lists (key n), so that which of several equal items was kept shows.
        items_ = keep(eval("(make-array " + std::to_string(keys.size()) + ")"));
        for (std::size_t n = 0; n < keys.size(); ++n) {
            items_->vector.self.t[n] =
                cl_list(2, ecl_make_fixnum(keys[n]), ecl_make_fixnum(static_cast<long>(n)));
            send(set_, symbol("insert"), items_->vector.self.t[n]);
        }
        // First occurrences in key order.
        std::vector<std::size_t> positions(keys.size());
        std::iota(positions.begin(), positions.end(), 0);
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        for (std::size_t i = 0; i < positions.size(); ++i)
            if (i == 0 || keys[positions[i]] != keys[positions[i - 1]])
                first_.push_back(positions[i]);
    }

    cl_object built_without_smallest(std::size_t removed) const {
        const std::size_t *first = first_.data() + removed;
        cl_object *items = items_->vector.self.t;
        return build_insertion_tree(
            first_.size() - removed, [=](std::size_t i) { return items[first[i]]; },
            [=](std::size_t i) { return first[i]; });
    }

    cl_object set_ = ECL_NIL;
    cl_object items_ = ECL_NIL;
    std::vector<std::size_t> first_;
};

TEST_P(InsertionTree, IsTheTreeOfOneByOneInsertion) {
    EXPECT_EQ(described(tree_difference(built_without_smallest(0), root_of(set_))), "");
}

TEST_P(InsertionTree, FollowsTheSetAsItsMinimumsAreRemoved) {
    for (std::size_t removed = 1; removed <= first_.size(); ++removed) {
        send(set_, symbol("delete-min"));
        ASSERT_EQ(described(tree_difference(built_without_smallest(removed), root_of(set_))), "")
            << "after removing " << removed;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, InsertionTree, testing::ValuesIn(sequences()), CaseName());

}  // namespace
}  // namespace tree01::test
