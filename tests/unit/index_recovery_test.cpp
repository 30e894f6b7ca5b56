// A set that had to give up its key index takes it up again, within a bounded number of
// operations, once its keys and comparisons allow: after string< was redefined and put back,
// and after a comparison that changed the set in the middle of a walk left a count that no
// longer says how many nodes there are (which the count must go on saying, as the build
// without the index does), and once a key the index cannot order is gone. The index it takes
// up must agree with the tree.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/unit/ecl_session.h"
#include "tests/unit/param_names.h"
#include "ordered_set/index_cell.h"

namespace tree01::test {
namespace {

const char *const kHelpers[] = {
    "(defun %recovery-fill (set count)"
    "  (dotimes (i count set) (funcall set 'insert (format nil \"k~6,'0D\" i))))",
    "(defvar *recovery-string<* #'string<)",
    // string< redefined while the thunk runs, as a function that first calls HOOK (once).
    "(defun %with-string< (hook thunk)"
    "  (let ((si:*ignore-package-locks* t) (hooked nil))"
    "    (setf (fdefinition 'string<)"
    "          (lambda (a b)"
    "            (unless hooked (setf hooked t) (when hook (funcall hook)))"
    "            (funcall *recovery-string<* a b)))"
    "    (unwind-protect (funcall thunk)"
    "      (setf (fdefinition 'string<) *recovery-string<*))))",
};

void load_helpers() {
    static bool loaded = false;
    if (!loaded)
        for (const char *helper : kHelpers) eval(helper);
    loaded = true;
}

bool trusts_its_index(cl_object set) {
    const KeyIndex *index = index_of(set);
    return index != nullptr && index_may_be_trusted(*index, item_count_of(set));
}

// Lookups until the set trusts an index again; how many it took, or -1 past the limit.
long lookups_until_indexed(cl_object set, long limit) {
    cl_object key = ecl_make_simple_base_string("k000001", -1);
    for (long i = 0; i <= limit; ++i) {
        if (trusts_its_index(set)) return i;
        cl_funcall(3, set, symbol("lookup"), key);
    }
    return -1;
}

struct Disturbance {
    const char *name;
    // Sent to the set with string< redefined: HOOK runs inside the first comparison.
    const char *hook;
    bool within_size;  // back within as many operations as the set has items, else at once
};

class IndexRecovery : public testing::TestWithParam<Disturbance> {};

TEST_P(IndexRecovery, IndexIsTakenUpAgain) {
    load_helpers();
    const Disturbance &d = GetParam();
    const long items = 3000;
    cl_object sets[2] = {keep(cl_funcall(1, both_builds().indexed)),
                         keep(cl_funcall(1, both_builds().plain))};
    for (cl_object set : sets) {
        cl_funcall(3, eval("#'%recovery-fill"), set, ecl_make_fixnum(items));
        // One insert with string< redefined (so a plain walk), its first comparison running
        // the hook on the same set.
        cl_object hook = cl_funcall(2, eval(std::string("(lambda (set) ") + d.hook + ")"), set);
        cl_object thunk =
            cl_funcall(2, eval("(lambda (set) (lambda () (funcall set 'insert \"k9\")))"), set);
        cl_funcall(3, eval("#'%with-string<"), hook, thunk);
    }
    EXPECT_TRUE(equal(item_count_of(sets[0]), item_count_of(sets[1])))
        << "counts " << printed(item_count_of(sets[0])) << " and "
        << printed(item_count_of(sets[1]));
    long limit = d.within_size ? items + 64 : 1;
    EXPECT_GE(lookups_until_indexed(sets[0], limit), 0)
        << "no index after " << limit << " operations";
    EXPECT_EQ(index_fault(sets[0]), "");
    // And it stays: inserts and deletes go on through it.
    for (const char *key : {"k5000", "k0", "k000002"}) {
        cl_funcall(3, sets[0], symbol("insert"), ecl_make_simple_base_string(key, -1));
        cl_funcall(3, sets[1], symbol("insert"), ecl_make_simple_base_string(key, -1));
    }
    cl_funcall(3, sets[0], symbol("delete"), ecl_make_simple_base_string("k000010", -1));
    cl_funcall(3, sets[1], symbol("delete"), ecl_make_simple_base_string("k000010", -1));
    EXPECT_TRUE(trusts_its_index(sets[0]));
    EXPECT_EQ(index_fault(sets[0]), "");
    EXPECT_TRUE(equal(item_count_of(sets[0]), item_count_of(sets[1])));
}

INSTANTIATE_TEST_SUITE_P(
    Disturbances, IndexRecovery,
    testing::Values(
        // Only the comparison was redefined: the index is back at the first operation after.
        Disturbance{"ComparisonRedefined", "nil", false},
        // The comparison cleared the set mid-walk: the walk relinked the old tree under a
        // count that says one item.
        Disturbance{"CountLeftBehindByAWalk", "(lambda () (funcall set 'clear))", true}),
    CaseName());

// A key of another real type is no reason to walk: a float, a ratio or a bignum among fixnums
// keeps the index. A NaN, which = never matches and < never orders, sends the set to the plain
// walks while it is stored; a clear takes it out, and the index comes back.
TEST(IndexRecovery, OnlyKeysTheIndexCannotOrderKeepItAway) {
    const long items = 2000;
    cl_object set = keep(cl_funcall(1, both_builds().indexed));
    for (long i = 0; i < items; ++i) cl_funcall(3, set, symbol("insert"), ecl_make_fixnum(i));
    for (const char *stray : {"0.5d0", "1/3", "(expt 10 30)", "-2.5f0", "1.5l0"}) {
        cl_object key = eval(stray);
        cl_funcall(3, set, symbol("insert"), key);
        EXPECT_TRUE(trusts_its_index(set)) << stray;
        cl_funcall(3, set, symbol("delete"), key);
        EXPECT_TRUE(trusts_its_index(set)) << stray;
    }
    // Comparing with a NaN may signal, as the runtime's floating-point traps say.
    Outcome stored = send(set, symbol("insert"), eval("(ext:nan)"));
    send(set, symbol("lookup"), ecl_make_fixnum(1));
    if (stored.value == ECL_T) {
        EXPECT_EQ(index_of(set), nullptr);
    }
    cl_funcall(2, set, symbol("clear"));
    for (long i = 0; i < items; ++i) cl_funcall(3, set, symbol("insert"), ecl_make_fixnum(i));
    EXPECT_TRUE(trusts_its_index(set));
    EXPECT_EQ(index_fault(set), "");
}

// A NaN among doubles hangs at the right end of the tree, and only walks for keys above its
// parent's reach it: the index stays, answers the keys below, and leaves the others, and the
// NaN's subtree, to the plain walk. Its answers against the build without the index are the
// differential test's; here, that the index is kept and agrees with the tree as the NaN's
// neighbours come and go, and that the set walks plainly again only when they are gone.
TEST(IndexRecovery, ANaNAmongDoublesKeepsTheIndexBelowIt) {
    cl_object set = keep(cl_funcall(1, both_builds().indexed));
    cl_object insert = symbol("insert"), lookup = symbol("lookup"), remove = symbol("delete");
    auto item = [](long i) { return ecl_make_double_float(static_cast<double>(i)); };
    // Its parent is the largest item when it goes in: 999.
    for (long i = 0; i < 1000; ++i) cl_funcall(3, set, insert, item((i * 7919) % 1000));
    EXPECT_EQ(send(set, insert, eval("(ext:nan)")).value, ECL_T);
    ASSERT_TRUE(trusts_its_index(set));
    ASSERT_NE(index_of(set)->wall(), nullptr);
    EXPECT_EQ(index_fault(set), "");
    // Above the NaN's parent: the plain walk passes the NaN and the index stays.
    for (long i = 1000; i < 1100; ++i) cl_funcall(3, set, insert, item(i));
    cl_funcall(3, set, insert, eval("(ext:nan)"));
    for (long i = 1000; i < 1100; i += 2) cl_funcall(3, set, remove, item(i));
    EXPECT_TRUE(trusts_its_index(set));
    EXPECT_EQ(index_fault(set), "");
    // Below it: answered from the index.
    for (long i = 0; i < 999; i += 3) {
        EXPECT_TRUE(equal(cl_funcall(3, set, lookup, item(i)), item(i))) << i;
        cl_funcall(3, set, remove, item(i));
    }
    EXPECT_TRUE(trusts_its_index(set));
    EXPECT_EQ(index_fault(set), "");
    EXPECT_EQ(send(set, lookup, ecl_make_fixnum(5)).condition, "");
    // A fixnum that walks into the NaN meets the runtime's = and its condition, and changes
    // nothing.
    EXPECT_NE(send(set, insert, ecl_make_fixnum(5000)).condition, "");
    EXPECT_TRUE(trusts_its_index(set));
    EXPECT_EQ(index_fault(set), "");
}

}  // namespace
}  // namespace tree01::test
