// Sets with the key index against sets without it (the same module built with the index
// switched off), driven through the same seeded sequences of operations: every answer, every
// line written, both cells and the whole tree, node for node and item for item, must agree
// after every step. Sequences mix the kinds of keys the index orders with kinds it does not,
// take the comparisons' error paths, and redefine string< and < part way through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "ecl_session.h"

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
    "                          (- (random 60) 30))))"
    "      (coerce (loop repeat 48"
    "                    collect (let ((key (case kind"
    "                                         (:strings (if (zerop (random 4)) (coerce (word) "
    "'base-string) (word)))"
    "                                         (:numbers (number))"
    "                                         (t (case (random 9)"
    "                                              (0 'sym) (1 nil) (2 1.5) (3 1/2) (4 #\\c)"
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

// The first place where two trees differ, or an empty string.
std::string tree_difference(cl_object a, cl_object b, const std::string &where = "root") {
    if (Null(a) || Null(b))
        return Null(a) && Null(b) ? "" : where + ": one subtree is empty, the other not";
    for (cl_index slot : {cl_index{1}, cl_index{2}}) {
        std::string below = tree_difference(a->vector.self.t[slot], b->vector.self.t[slot],
                                            where + (slot == 1 ? ".l" : ".r"));
        if (!below.empty()) return below;
    }
    if (a->vector.self.t[0] != b->vector.self.t[0])
        return where + ": items " + printed(a->vector.self.t[0]) + " and " +
               printed(b->vector.self.t[0]);
    return "";
}

const char *const kMessages[] = {"insert",     "insert",   "insert", "lookup", "delete",
                                 "delete-min", "find-min", "count",  "show",   "clear"};

// Runs one sequence; returns a description of the first disagreement, or an empty string.
std::string run_sequence(std::uint32_t seed, int steps, long *indexed_steps) {
    std::mt19937 random(seed);
    const char *kinds[] = {":strings", ":numbers", ":mixed"};
    cl_object pool =
        keep(cl_funcall(3, eval("#'%pool"), eval(kinds[random() % 3]), ecl_make_fixnum(seed)));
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
        Outcome a = send(indexed, symbol(message), with_item ? item : OBJNULL);
        Outcome b = send(plain, symbol(message), with_item ? item : OBJNULL);
        std::string at = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " (" +
                         message + " " + printed(item) + "): ";
        if (a.value != b.value && !equal(a.value, b.value))
            return at + "answers " + printed(a.value) + " and " + printed(b.value);
        if (a.condition != b.condition)
            return at + "conditions " + a.condition + " and " + b.condition;
        if (a.output != b.output) return at + "output " + a.output + " and " + b.output;
        if (!equal(item_count_of(indexed), item_count_of(plain))) return at + "counts differ";
        if (last_result_of(indexed) != last_result_of(plain)) return at + "last results differ";
        std::string trees = tree_difference(root_of(indexed), root_of(plain));
        if (!trees.empty()) return at + trees;
        if (index_of(indexed) != nullptr) {
            std::string wrong = index_fault(indexed);
            if (!wrong.empty()) return at + "index: " + wrong;
            ++*indexed_steps;
        }
    }
    if (redefined) cl_funcall(2, eval("#'%redefine"), ecl_make_fixnum(0));
    return "";
}

TEST(IndexDifferential, SequencesAgreeWithPlainWalks) {
    load_both_modules();
    const char *count_text = std::getenv("TREE01_SEQUENCES");
    int sequences = count_text != nullptr ? std::atoi(count_text) : 400;
    const char *seed_text = std::getenv("TREE01_SEED");
    std::uint32_t first_seed =
        seed_text != nullptr ? std::strtoul(seed_text, nullptr, 10) : std::random_device{}();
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

}  // namespace
}  // namespace tree01::test
