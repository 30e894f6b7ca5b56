// The module's tree, read out of a set object's cells, compared node for node with the tests'
// model (tests/trees/reference_set.h): which item sits in which node, after every operation.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "tests/trees/reference_set.h"
#include "tests/trees/tree_difference.h"
#include "tests/unit/ecl_session.h"
#include "tests/unit/test_seed.h"

namespace tree01::test {
namespace {

// An item the set and the model both hold: the bare key, or with a payload >= 0 the list
// (key payload). Kept alive for the model, whose arena the collector does not see.
cl_object make_item(long key, int payload) {
    cl_object lisp_key = ecl_make_fixnum(key);
    return payload < 0 ? lisp_key : keep(cl_list(2, lisp_key, ecl_make_fixnum(payload)));
}

std::string difference(cl_object root, const ReferenceSet &model) {
    return described(model_difference(root, model));
}

// What the model says a message answers: its item, or NIL for none.
bool answers(cl_object got, cl_object want) {
    return want != OBJNULL ? equal(got, want) : Null(got);
}

class TreeShape : public testing::Test {
  protected:
    void SetUp() override {
        static cl_object make_set = load_module(module_path("TREE01_FAS"));
        // A fixture lives on the heap, which the collector does not scan.
        set_ = keep(cl_funcall(1, make_set));
    }

    cl_object send_item(const char *message, cl_object item) {
        Outcome outcome = send(set_, symbol(message), item);
        EXPECT_EQ(outcome.condition, "") << message;
        return outcome.value;
    }

    cl_object send_key(const char *message, long key) {
        Outcome outcome = send(set_, symbol(message), ecl_make_fixnum(key));
        EXPECT_EQ(outcome.condition, "") << message;
        return outcome.value;
    }

    cl_object set_ = ECL_NIL;
    // Too big for the stack frame of a test.
    std::unique_ptr<ReferenceSet> model_ = std::make_unique<ReferenceSet>();
};

TEST_F(TreeShape, InsertionsAndDeletionOfATwoSubtreeRoot) {
    ReferenceSet &expected = *model_;
    expected.clear();
    for (long key : {5, 3, 8}) {
        EXPECT_EQ(send_item("insert", make_item(key, -1)), ECL_T);
        EXPECT_EQ(last_result_of(set_), ECL_T);
        expected.insert(make_item(key, -1));
    }
    EXPECT_EQ(difference(root_of(set_), expected), "");
    EXPECT_EQ(send_item("insert", make_item(3, -1)), ECL_NIL);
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
    ReferenceSet &expected = *model_;
    expected.clear();
    int payload = 0;
    for (long key : {50, 30, 70, 20, 40, 35, 45, 60, 80, 43}) {
        cl_object item = make_item(key, payload++);
        send_item("insert", item);
        expected.insert(item);
    }
    for (long key : {30, 50, 40, 43}) {
        cl_object removed = send_key("delete", key);
        cl_object want = expected.remove(ecl_make_fixnum(key));
        ASSERT_NE(want, OBJNULL);
        EXPECT_TRUE(equal(removed, want));
        ASSERT_EQ(difference(root_of(set_), expected), "") << "after deleting " << key;
    }
}

TEST_F(TreeShape, RandomOperationsKeepTheExactShape) {
    const std::uint32_t seed = test_seed(20261219);
    SCOPED_TRACE("rerun with TREE01_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    ReferenceSet &expected = *model_;
    expected.clear();
    for (int step = 0; step < 6000; ++step) {
        long key = static_cast<long>(random() % 200);
        int payload = random() % 2 ? step : -1;
        cl_object lisp_key = ecl_make_fixnum(key);
        switch (random() % 10) {
            case 0:
            case 1:
            case 2:
            case 3: {
                cl_object item = make_item(key, payload);
                bool added = expected.insert(item);
                EXPECT_EQ(send_item("insert", item), added ? ECL_T : ECL_NIL);
                break;
            }
            case 4:
            case 5: {
                cl_object want = expected.remove(lisp_key);
                cl_object got = send_key("delete", key);
                EXPECT_TRUE(answers(got, want));
                break;
            }
            case 6: {
                cl_object want = expected.minimum();
                if (want != OBJNULL) expected.remove(item_key(want));
                cl_object got = send(set_, symbol("delete-min")).value;
                EXPECT_TRUE(answers(got, want));
                break;
            }
            case 7: {
                cl_object want = expected.lookup(lisp_key);
                cl_object got = send_key("lookup", key);
                EXPECT_TRUE(answers(got, want));
                break;
            }
            case 8: {
                cl_object want = expected.minimum();
                cl_object got = send(set_, symbol("find-min")).value;
                EXPECT_TRUE(answers(got, want));
                break;
            }
            default:
                if (random() % 50 == 0) {
                    send(set_, symbol("clear"));
                    expected.clear();
                }
        }
        ASSERT_EQ(difference(root_of(set_), expected), "") << "step " << step;
        ASSERT_EQ(item_count_of(set_), ecl_make_fixnum(expected.count())) << "step " << step;
        ASSERT_EQ(index_fault(set_), "") << "step " << step;
    }
}

}  // namespace
}  // namespace tree01::test
