// Sets whose operations are cut short, at arbitrary instructions, by interrupts that throw
// out of them (interrupt_loops.lisp), on both builds of the module and with both kinds of
// keys the index orders. Afterwards the set must be exactly what its items say: its count
// equal to the number of items show lists and to the nodes of its tree, the tree in strict
// key order and made of well-formed nodes, an index (if it holds one) naming every node with
// its parent, and the set as fast as a new set that holds the same tree.
//
// The size of a run comes from the environment: TREE01_INTERRUPTS interrupts (default 300),
// TREE01_INTERRUPT_KEYS keys to draw from (default 20000), pauses of up to
// TREE01_INTERRUPT_PAUSE seconds between interrupts (default 0.002).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>

#include <vector>

#include "compare/compare.h"
#include "tests/unit/ecl_session.h"
#include "tests/unit/param_names.h"
#include "ordered_set/index_cell.h"
#include "ordered_set/key_index.h"
#include "ordered_set/key_order.h"
#include "ordered_set/node.h"

namespace tree01::test {
namespace {

long setting(const char *name, long fallback) {
    const char *text = std::getenv(name);
    return text != nullptr ? std::atol(text) : fallback;
}

double setting(const char *name, double fallback) {
    const char *text = std::getenv(name);
    return text != nullptr ? std::atof(text) : fallback;
}

cl_object fixnum(long value) {
    return ecl_make_fixnum(value);
}

cl_object lisp_function(const char *name) {
    return eval(std::string("#'") + name);
}

// The module's two builds, with the Lisp side of the test loaded first.
const Builds &builds() {
    static bool loops_loaded = false;
    if (!loops_loaded) {
        eval("(load \"" TREE01_INTERRUPT_LOOPS "\" :verbose nil)");
        loops_loaded = true;
    }
    return both_builds();
}

// What is wrong with a tree of keys of one kind: a malformed node, keys out of order or of
// another kind. Counts the nodes into *nodes. Walks in order on its own stack of nodes, all
// of them reachable from the set, which the test keeps.
std::string tree_fault(cl_object root, KeyKind kind, long *nodes) {
    std::vector<cl_object> path;
    cl_object node = root;
    bool first = true;
    IndexKey previous{};
    *nodes = 0;
    for (;;) {
        while (!Null(node)) {
            if (!is_node(node)) return "a malformed node after " + std::to_string(*nodes);
            path.push_back(node);
            node = get_l(node);
        }
        if (path.empty()) return "";
        node = path.back();
        path.pop_back();
        cl_object key = key_of(get_k(node));
        if (kind_of_key(key) != kind) return "key " + printed(key) + " of another kind";
        IndexKey here = index_key(kind, key);
        if (!first && compare_keys(kind, previous, here) >= 0)
            return "key " + printed(key) + " out of order";
        previous = here;
        first = false;
        ++*nodes;
        node = get_r(node);
    }
}

// Everything a set's cells and tree must agree on; an empty string if they do.
std::string set_fault(cl_object set, KeyKind kind) {
    long nodes = 0;
    std::string fault = tree_fault(root_of(set), kind, &nodes);
    if (!fault.empty()) return fault;
    cl_object count = item_count_of(set);
    long shown = ecl_fixnum(cl_funcall(2, lisp_function("%shown-count"), set));
    if (!ECL_FIXNUMP(count) || ecl_fixnum(count) != nodes || shown != nodes)
        return "count " + printed(count) + ", " + std::to_string(shown) + " items shown, " +
               std::to_string(nodes) + " nodes";
    // An index the set holds must agree with the tree: no change of it may be left half done.
    fault = index_fault(set);
    return fault.empty() ? "" : "index: " + fault;
}

bool holds_trusted_index(cl_object set) {
    const KeyIndex *index = index_of(set);
    return index != nullptr && index_may_be_trusted(*index, item_count_of(set));
}

// A new set with the same tree: the items inserted parents first. The stack holds nodes of
// the old set's tree, which the test keeps and leaves as it is meanwhile.
cl_object same_tree_in_a_new_set(cl_object make_set, cl_object set) {
    cl_object copy = keep(cl_funcall(1, make_set));
    std::vector<cl_object> pending{root_of(set)};
    while (!pending.empty()) {
        cl_object node = pending.back();
        pending.pop_back();
        if (Null(node)) continue;
        cl_funcall(3, copy, symbol("insert"), get_k(node));
        pending.push_back(get_r(node));
        pending.push_back(get_l(node));
    }
    return copy;
}

// The best of a few timings of the same work on each of two sets, taken in turn so that a
// busy spell of the machine slows both alike.
std::pair<double, double> best_times(cl_object a, cl_object b, cl_object keys, long steps) {
    double best[2] = {1e30, 1e30};
    cl_object sets[2] = {a, b};
    for (int run = 0; run < 7; ++run)
        for (int which : {0, 1})
            best[which] =
                std::min(best[which], ecl_to_double(cl_funcall(4, lisp_function("%timed-work"),
                                                               sets[which], keys, fixnum(steps))));
    return {best[0], best[1]};
}

struct Case {
    const char *name;
    bool indexed;
    const char *kind;  // as Lisp names it
    KeyKind key_kind;
};

class InterruptedSets : public testing::TestWithParam<Case> {};

TEST_P(InterruptedSets, StayTrueAndFast) {
    const Case &c = GetParam();
    const Builds &loaded = builds();
    cl_object make_set = c.indexed ? loaded.indexed : loaded.plain;
    long key_count = setting("TREE01_INTERRUPT_KEYS", 20000L);
    long interrupts = setting("TREE01_INTERRUPTS", 300L);
    double pause = setting("TREE01_INTERRUPT_PAUSE", 0.002);

    cl_object keys = keep(cl_funcall(4, lisp_function("%interrupt-keys"), symbol(c.kind),
                                     fixnum(key_count), fixnum(1234)));
    cl_object set = keep(cl_funcall(1, make_set));
    for (long i = 0; i < key_count / 2; ++i)
        cl_funcall(3, set, symbol("insert"), keys->vector.self.t[i]);

    // Loops long enough that most interrupts land inside one. How many do depends on how
    // busy the machine is (a sanitized build under load cut 138 of 300); a fifth of them
    // still exercises every kind of step many times over.
    cl_object cut = cl_funcall(6, lisp_function("%interrupt-set"), set, keys, fixnum(interrupts),
                               ecl_make_double_float(pause), fixnum(key_count * 4));
    EXPECT_GT(ecl_fixnum(cut), interrupts / 5) << "too few interrupts landed in the loops";
    std::string fault = set_fault(set, c.key_kind);
    ASSERT_EQ(fault, "") << "after " << printed(cut) << " loops cut short";

    // The operations that follow find the set as it should be.
    cl_funcall(5, lisp_function("%interrupt-loop"), set, keys, symbol(":insert"),
               fixnum(key_count / 4));
    cl_funcall(5, lisp_function("%interrupt-loop"), set, keys, symbol(":delete"),
               fixnum(key_count / 8));
    fault = set_fault(set, c.key_kind);
    ASSERT_EQ(fault, "") << "after the operations that followed";
    // As fast as a set that was never interrupted and holds the same tree: a generous ratio.
    cl_object fresh = same_tree_in_a_new_set(make_set, set);
    long steps = std::max(key_count / 4, 20000L);
    auto [interrupted_time, fresh_time] = best_times(set, fresh, keys, steps);
    EXPECT_LT(interrupted_time, 3 * fresh_time + 0.005)
        << interrupted_time << " s against " << fresh_time << " s for a new set with the same tree"
        << (c.indexed && !holds_trusted_index(set) ? "; it holds no index it trusts" : "");
    std::printf(
        "%s: %ld interrupts, %ld loops cut short, %s items; timed work %.4f s, "
        "%.4f s on a new set with the same tree (ratio %.2f)\n",
        c.name, interrupts, static_cast<long>(ecl_fixnum(cut)), printed(item_count_of(set)).c_str(),
        interrupted_time, fresh_time, interrupted_time / fresh_time);
    if (c.indexed) {
        // Back on the index within a bounded number of operations.
        long items = ecl_fixnum(item_count_of(set));
        for (long i = 0; i <= items + 64 && !holds_trusted_index(set); ++i)
            cl_funcall(3, set, symbol("lookup"), keys->vector.self.t[i % key_count]);
        EXPECT_TRUE(holds_trusted_index(set)) << "the set did not go back to its index";
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, InterruptedSets,
                         testing::Values(Case{"IndexedFixnums", true, ":fixnums", KeyKind::kReal},
                                         Case{"IndexedReals", true, ":reals", KeyKind::kReal},
                                         Case{"IndexedStrings", true, ":strings", KeyKind::kString},
                                         Case{"PlainFixnums", false, ":fixnums", KeyKind::kReal},
                                         Case{"PlainStrings", false, ":strings", KeyKind::kString}),
                         CaseName());

}  // namespace
}  // namespace tree01::test
