// Sets with the key index against sets without it (the same module built with the index
// switched off), driven through the same seeded sequences of operations: every answer, every
// line written, both cells and the whole tree, node for node and item for item, must agree
// after every step. Sequences mix the kinds of keys the index orders with kinds it does not,
// take the comparisons' error paths, and redefine string< and < part way through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/ecl_session.h"
#include "tests/unit/test_seed.h"

namespace tree01::test {
namespace {

// Lisp side of the test: pools of items to draw from, and redefinitions of comparisons.
const char *const kHelpers[] = {
    "(defun %pool (kind seed)"
    "  (let ((*random-state* (make-random-state seed)))"
    "    (flet ((word () (let ((s (make-string (random 12))))"
    "                      (dotimes (i (length s) s)"
    "                        (setf (char s i) (if (zerop (random 40)) (code-char (+ 250 (random "
    "20)))"
    "                                              (char \"aab\" (random 3)))))))"
    "           (number () (if (zerop (random 5)) (- (random 2000000000000) 1000000000000)"
    "                          (- (random 60) 30)))"
    // Reals of every type, with equal values of different types and close neighbours.
    "           (real () (let ((n (- (random 40) 20)))"
    "                      (case (random 10)"
    "                        (0 n) (1 (float n 1d0)) (2 (float n 1f0)) (3 (float n 1l0))"
    "                        (4 (/ n (1+ (random 4)))) (5 (+ (expt 2 62) n)) (6 (- n (expt 10 30)))"
    "                        (7 (float (/ n 3) 1d0)) (8 (/ n 3))"
    "                        (t (if (evenp n) ext:double-float-positive-infinity"
    "                               ext:single-float-negative-infinity))))))"
    "      (coerce (loop repeat 48"
    "                    collect (let ((key (case kind"
    "                                         (:strings (if (zerop (random 4)) (coerce (word) "
    "'base-string) (word)))"
    "                                         (:numbers (number))"
    "                                         (:reals (real))"
    // Doubles and fixnums with a NaN now and then: a NaN hangs at the right end of the tree.
    "                                         (:nans (case (random 8) (0 (ext:nan)) (1 (- "
    "(random 60) 30)) (t (float (- (random 60) 30) 1d0))))"
    "                                         (t (case (random 9)"
    "                                              (0 'sym) (1 nil) (2 (ext:nan)) (3 1/2) (4 #\\c)"
    "                                              (t (if (evenp (random 2)) (word) (number))))))))"
    "                              (if (zerop (random 3)) (list key (random 10)) key)))"
    "              'vector))))",
    "(defvar *saved-string<* #'string<)",
    "(defvar *saved-<* #'<)",
    "(defun %redefine (which)"
    "  (let ((si:*ignore-package-locks* t))"
    "    (case which"
    "      (0 (setf (fdefinition 'string<) *saved-string<*) (setf (fdefinition '<) *saved-<*))"
    "      (1 (setf (fdefinition 'string<) (lambda (a b) (funcall *saved-string<* a b))))"
    "      (2 (setf (fdefinition 'string<) (lambda (a b) (funcall *saved-string<* b a))))"
    "      (3 (setf (fdefinition '<) (lambda (a b) (funcall *saved-<* b a)))))))",
};

cl_object make_indexed_set = ECL_NIL;
cl_object make_plain_set = ECL_NIL;

void load_both_modules() {
    if (!Null(make_indexed_set)) return;
    for (const char *helper : kHelpers) eval(helper);
    make_indexed_set = both_builds().indexed;
    make_plain_set = both_builds().plain;
}

// Sends the same message to both sets; describes the first disagreement after it (answer,
// condition, output, cells, tree, or a fault of the index), or returns an empty string.
std::string step_difference(cl_object indexed, cl_object plain, const char *message, cl_object item,
                            long *indexed_steps) {
    Outcome a = send(indexed, symbol(message), item);
    Outcome b = send(plain, symbol(message), item);
    if (a.value != b.value && !equal(a.value, b.value))
        return "answers " + printed(a.value) + " and " + printed(b.value);
    if (a.condition != b.condition) return "conditions " + a.condition + " and " + b.condition;
    if (a.output != b.output) return "output " + a.output + " and " + b.output;
    if (!equal(item_count_of(indexed), item_count_of(plain))) return "counts differ";
    if (last_result_of(indexed) != last_result_of(plain)) return "last results differ";
    std::string trees = described(tree_difference(root_of(indexed), root_of(plain)));
    if (!trees.empty()) return trees;
    if (index_of(indexed) != nullptr) {
        std::string wrong = index_fault(indexed);
        if (!wrong.empty()) return "index: " + wrong;
        ++*indexed_steps;
    }
    return "";
}

const char *const kMessages[] = {"insert",     "insert",   "insert", "lookup", "delete",
                                 "delete-min", "find-min", "count",  "show",   "clear"};

// Runs one sequence; returns a description of the first disagreement, or an empty string.
std::string run_sequence(std::uint32_t seed, int steps, long *indexed_steps) {
    std::mt19937 random(seed);
    const char *kinds[] = {":strings", ":numbers", ":reals", ":mixed", ":nans"};
    cl_object pool =
        keep(cl_funcall(3, eval("#'%pool"), eval(kinds[random() % 5]), ecl_make_fixnum(seed)));
    cl_object indexed = keep(cl_funcall(1, make_indexed_set));
    cl_object plain = keep(cl_funcall(1, make_plain_set));
    bool redefined = false;
    for (int step = 0; step < steps; ++step) {
        if (random() % 97 == 0) {
            int which = redefined ? 0 : 1 + random() % 3;
            cl_funcall(2, eval("#'%redefine"), ecl_make_fixnum(which));
            redefined = which != 0;
        }
        std::uint32_t pick = random();
        const char *message = kMessages[pick % 10 == 9 && random() % 8 != 0 ? 0 : pick % 10];
        cl_object item = pool->vector.self.t[random() % pool->vector.dim];
        bool with_item = random() % 50 != 0;
        std::string difference =
            step_difference(indexed, plain, message, with_item ? item : OBJNULL, indexed_steps);
        if (!difference.empty())
            return "seed " + std::to_string(seed) + " step " + std::to_string(step) + " (" +
                   message + " " + printed(item) + "): " + difference;
    }
    if (redefined) cl_funcall(2, eval("#'%redefine"), ecl_make_fixnum(0));
    return "";
}

TEST(IndexDifferential, SequencesAgreeWithPlainWalks) {
    load_both_modules();
    const char *count_text = std::getenv("TREE01_SEQUENCES");
    int sequences = count_text != nullptr ? std::atoi(count_text) : 400;
    const std::uint32_t first_seed = test_seed(1);
    const int steps = 300;
    long indexed_steps = 0;
    for (int i = 0; i < sequences; ++i) {
        std::string disagreement = run_sequence(first_seed + i, steps, &indexed_steps);
        ASSERT_EQ(disagreement, "")
            << "reproduce with TREE01_SEED=" << first_seed + i << " TREE01_SEQUENCES=1";
    }
    // A good share of the steps must have run with an index (sequences drop it whenever they
    // take an error path or redefine a comparison).
    if (sequences >= 50) {
        EXPECT_GT(indexed_steps, long{sequences} * steps / 6);
    }
}

// Ordered input, where the tree is a chain and the index does all the work: keys of each
// kind go in ascending, then more of them descending, then are looked up, deleted and taken
// from the bottom. The set must keep its index all along, and agree with the plain walks.
// The index keeps its hash while keys go in and out in random order with lookups between
// the changes; the deletions from the bottom drop it, and lookups after them build it again.
TEST(IndexDifferential, OrderedInputOfEveryKindAgreesWithPlainWalks) {
    load_both_modules();
    struct Kind {
        const char *name;
        const char *key_of_i;  // a Lisp function of i, ascending in i
    };
    const Kind kKinds[] = {
        {"fixnums", "(lambda (i) i)"},
        {"bignums", "(lambda (i) (+ (expt 10 25) (* i (expt 2 64))))"},
        {"ratios", "(lambda (i) (/ i 7))"},
        {"doubles", "(lambda (i) (* i 0.25d0))"},
        {"singles", "(lambda (i) (float i 1f0))"},
        {"long floats", "(lambda (i) (float (/ i 3) 1l0))"},
        {"reals of every type",
         "(lambda (i) (case (mod i 5) (0 i) (1 (float i 1d0)) (2 (+ i 1/2)) (3 (float i 1f0))"
         "             (t (+ (expt 2 70) i (- (expt 2 70))))))"},
        {"strings", "(lambda (i) (format nil \"k~6,'0D\" i))"},
        {"lists headed by doubles", "(lambda (i) (list (float i 1d0) i))"},
    };
    const int n = 300;
    for (const Kind &kind : kKinds) {
        cl_object key = keep(eval(kind.key_of_i));
        cl_object indexed = keep(cl_funcall(1, both_builds().indexed));
        cl_object plain = keep(cl_funcall(1, both_builds().plain));
        long indexed_steps = 0, steps = 0, hashed_steps = 0;
        auto run = [&](const char *message, int i) {
            ++steps;
            cl_object item = i < 0 ? OBJNULL : cl_funcall(2, key, ecl_make_fixnum(i));
            std::string difference = step_difference(indexed, plain, message, item, &indexed_steps);
            EXPECT_EQ(difference, "") << kind.name << ": " << message << " " << i;
            if (const KeyIndex *index = index_of(indexed); index != nullptr && index->has_hash())
                ++hashed_steps;
            return difference.empty();
        };
        bool agree = true;
        for (int i = n; i < 2 * n && agree; ++i) agree = run("insert", i);
        for (int i = n - 1; i >= 0 && agree; --i) agree = run("insert", i);
        for (int i = 0; i < 2 * n && agree; i += 3) agree = run("lookup", i) && run("insert", i);
        // Deletions with no lookup between them drop the hash; then keys go in and out in
        // random order with lookups between, which build it again and keep it.
        for (int i = 1; i < 2 * n && agree; i += 4) agree = run("delete", i);
        std::vector<int> shuffled(n / 3);
        std::iota(shuffled.begin(), shuffled.end(), 2 * n);
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(n));
        for (int i : shuffled)
            if (agree) agree = run("insert", i) && run("lookup", i - n);
        for (std::size_t j = 0; j < shuffled.size() && agree; j += 3)
            agree = run("delete", shuffled[j]) && run("lookup", shuffled[j] - 1);
        EXPECT_TRUE(index_of(indexed)->has_hash()) << kind.name;
        for (int i = 0; i < n / 2 && agree; ++i) agree = run("delete-min", -1);
        EXPECT_FALSE(index_of(indexed)->has_hash()) << kind.name;
        for (int i = 0; i < n / 3 && agree; ++i) agree = run("lookup", 2 * i);
        EXPECT_TRUE(index_of(indexed)->has_hash()) << kind.name;
        EXPECT_GT(hashed_steps, n) << kind.name;
        // The first operations run before the set builds its first index.
        EXPECT_GT(indexed_steps, steps - 64) << kind.name;
    }
}

}  // namespace
}  // namespace tree01::test
