// The module's tree, read out of a set object's cells, compared node for node with the plain
// model in reference_tree.h: which item sits in which node, after every operation.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "tests/unit/ecl_session.h"
#include "tests/unit/reference_tree.h"
#include "tests/unit/test_seed.h"

namespace tree01::test {
namespace {

cl_object lisp_item(const ReferenceItem &item) {
    cl_object key = ecl_make_fixnum(item.key);
    return item.payload < 0 ? key : cl_list(2, key, ecl_make_fixnum(item.payload));
}

// Describes the first difference between the two trees, or returns an empty string.
std::string difference(cl_object node, const ReferenceTree::Node *expected,
                       const std::string &where = "root") {
    if (expected == nullptr)
        return Null(node) ? "" : where + ": expected an empty subtree, found a node";
    if (Null(node)) return where + ": expected " + std::to_string(expected->item.key);
    if (ecl_t_of(node) != t_vector || node->vector.dim != 3) return where + ": not a node";
    cl_object item = node->vector.self.t[0];
    if (!equal(item, lisp_item(expected->item)))
        return where + ": holds " + printed(item) + ", expected " +
               printed(lisp_item(expected->item));
    std::string left = difference(node->vector.self.t[1], expected->left.get(), where + ".l");
    return left.empty() ? difference(node->vector.self.t[2], expected->right.get(), where + ".r")
                        : left;
}

class TreeShape : public testing::Test {
  protected:
    void SetUp() override {
        static cl_object make_set = load_module(module_path("TREE01_FAS"));
        // A fixture lives on the heap, which the collector does not scan.
        set_ = keep(cl_funcall(1, make_set));
    }

    cl_object send_item(const char *message, const ReferenceItem &item) {
        Outcome outcome = send(set_, symbol(message), lisp_item(item));
        EXPECT_EQ(outcome.condition, "") << message;
        return outcome.value;
    }

    cl_object send_key(const char *message, long key) {
        Outcome outcome = send(set_, symbol(message), ecl_make_fixnum(key));
        EXPECT_EQ(outcome.condition, "") << message;
        return outcome.value;
    }

    cl_object set_ = ECL_NIL;
};

TEST_F(TreeShape, InsertionsAndDeletionOfATwoSubtreeRoot) {
    ReferenceTree expected;
    for (long key : {5, 3, 8}) {
        EXPECT_EQ(send_item("insert", {key, -1}), ECL_T);
        EXPECT_EQ(last_result_of(set_), ECL_T);
        expected.insert({key, -1});
    }
    EXPECT_EQ(difference(root_of(set_), expected.root()), "");
    EXPECT_EQ(send_item("insert", {3, -1}), ECL_NIL);
    EXPECT_EQ(item_count_of(set_), ecl_make_fixnum(3));

    // 5 has two subtrees: its predecessor 3 moves up into the root, which then has no left
    // subtree and keeps 8 on the right.
    EXPECT_EQ(send_key("delete", 5), ecl_make_fixnum(5));
    cl_object root = root_of(set_);
    EXPECT_EQ(root->vector.self.t[0], ecl_make_fixnum(3));
    EXPECT_EQ(root->vector.self.t[1], ECL_NIL);
    EXPECT_EQ(root->vector.self.t[2]->vector.self.t[0], ecl_make_fixnum(8));
    EXPECT_EQ(item_count_of(set_), ecl_make_fixnum(2));

    EXPECT_EQ(send_key("delete", 4), ECL_NIL);
    EXPECT_EQ(last_result_of(set_), ECL_NIL);
    EXPECT_EQ(item_count_of(set_), ecl_make_fixnum(2));
}

TEST_F(TreeShape, ItemsMoveWithThePredecessorExchange) {
    // Items are lists: the node keeps the whole item, and the exchange moves whole items.
    ReferenceTree expected;
    int payload = 0;
    for (long key : {50, 30, 70, 20, 40, 35, 45, 60, 80, 43}) {
        send_item("insert", {key, payload});
        expected.insert({key, payload++});
    }
    for (long key : {30, 50, 40, 43}) {
        cl_object removed = send_key("delete", key);
        auto want = expected.remove(key);
        ASSERT_TRUE(want.has_value());
        EXPECT_TRUE(equal(removed, lisp_item(*want)));
        ASSERT_EQ(difference(root_of(set_), expected.root()), "") << "after deleting " << key;
    }
}

TEST_F(TreeShape, RandomOperationsKeepTheExactShape) {
    const std::uint32_t seed = test_seed(20261219);
    SCOPED_TRACE("rerun with TREE01_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    ReferenceTree expected;
    for (int step = 0; step < 6000; ++step) {
        long key = static_cast<long>(random() % 200);
        int payload = random() % 2 ? step : -1;
        switch (random() % 10) {
            case 0:
            case 1:
            case 2:
            case 3: {
                bool added = expected.insert({key, payload});
                EXPECT_EQ(send_item("insert", {key, payload}), added ? ECL_T : ECL_NIL);
                break;
            }
            case 4:
            case 5: {
                auto want = expected.remove(key);
                cl_object got = send_key("delete", key);
                EXPECT_TRUE(want ? equal(got, lisp_item(*want)) : Null(got));
                break;
            }
            case 6: {
                auto want = expected.remove_minimum();
                cl_object got = send(set_, symbol("delete-min")).value;
                EXPECT_TRUE(want ? equal(got, lisp_item(*want)) : Null(got));
                break;
            }
            case 7: {
                auto want = expected.lookup(key);
                cl_object got = send_key("lookup", key);
                EXPECT_TRUE(want ? equal(got, lisp_item(*want)) : Null(got));
                break;
            }
            case 8: {
                auto want = expected.minimum();
                cl_object got = send(set_, symbol("find-min")).value;
                EXPECT_TRUE(want ? equal(got, lisp_item(*want)) : Null(got));
                break;
            }
            default:
                if (random() % 50 == 0) {
                    send(set_, symbol("clear"));
                    expected.clear();
                }
        }
        ASSERT_EQ(difference(root_of(set_), expected.root()), "") << "step " << step;
        ASSERT_EQ(item_count_of(set_), ecl_make_fixnum(expected.count())) << "step " << step;
        ASSERT_EQ(index_fault(set_), "") << "step " << step;
    }
}

}  // namespace
}  // namespace tree01::test
