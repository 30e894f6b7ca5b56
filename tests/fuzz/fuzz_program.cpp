// The steps of a fuzz program and the checks after each. After a message, both sets of the
// pair must have answered, signalled and written the same, and hold the same tree node for
// node with the same cells; the tree must be well formed, with as many nodes as its count
// says (unless a comparison called back into the set); a key index the module would trust
// must agree with the tree; and where the model knows the tree (every key a real or every
// key a string, and comparisons that order as the standard ones do), answers, output and the
// tree itself must be the model's. After a message the model could not predict, it takes
// the tree over again if that is a search tree in the standard order. Comparison steps check
// op-func, pull-data and the six operators against what the standard functions give.
#include "tests/fuzz/fuzz_program.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "tests/fuzz/expectation.h"
#include "tests/fuzz/fuzz_input.h"
#include "ordered_set/set_messages.h"
#include "tests/fuzz/fuzz_session.h"
#include "tests/trees/reference_set.h"
#include "tests/fuzz/tree_checks.h"

namespace tree01::fuzz {

namespace {

constexpr int kMaxSteps = 1500;
constexpr int kMaxBulkSteps = 4;  // of up to 1024 messages each
constexpr int kPairs = 2;
constexpr int kNodeLimit = ReferenceSet::kCapacity;

// Indices into *replacements* (fuzz_helpers.lisp).
enum Replacement : int {
    kOriginal = -1,
    kSame = 0,
    kCollecting = 1,
    kExtraValues = 2,
    kReentrantInsert = 7,
    kReentrantClear = 8,
    kReplacementKinds = 9,
};
const char *const kComparisonNames[] = {"string<", "string=", "<", "="};
constexpr int kComparisons = 4;

ReferenceSet models[kPairs];
bool count_off[kPairs][2];  // for each build, after a reentrant call left the count
                            // off the tree
bool keys_changed[kPairs];  // after a key that may be stored in the pair changed in place
int replaced[kComparisons];
bool tracing = false;
int bulk_steps = 0;
Coverage coverage;

cl_object indexed_set(int pair) {
    return state(kSlotFirstSet + 2 * pair);
}
cl_object plain_set(int pair) {
    return state(kSlotFirstSet + 2 * pair + 1);
}

void fresh_pair(int pair) {
    set_state(kSlotFirstSet + 2 * pair, make_indexed_set());
    set_state(kSlotFirstSet + 2 * pair + 1, make_plain_set());
    models[pair].clear();
    count_off[pair][0] = count_off[pair][1] = false;
    keys_changed[pair] = false;
}

bool orders_as_standard() {
    for (int how : replaced)
        if (how != kOriginal && how != kSame && how != kCollecting && how != kExtraValues)
            return false;
    return true;
}

bool reenters() {
    for (int how : replaced)
        if (how == kReentrantInsert || how == kReentrantClear) return true;
    return false;
}

void restore_comparisons() {
    cl_funcall(1, helper("%restore"));
    for (int &how : replaced) how = kOriginal;
}

void trace(const char *what, cl_object a, cl_object b = OBJNULL) {
    if (!tracing) return;
    char first[300], second[300] = "";
    print_into(a, first, sizeof first);
    if (b != OBJNULL) print_into(b, second, sizeof second);
    std::fprintf(stderr, "  %s %s %s\n", what, first, second);
}

bool same_string(cl_object a, cl_object b) {
    return ecl_equal(a, b);
}

// Records a finding at this step; always false.
__attribute__((format(printf, 3, 4))) bool fail(Finding *finding, int step, const char *format,
                                                ...) {
    int n = std::snprintf(finding->text, sizeof finding->text, "step %d: ", step);
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(finding->text + n, sizeof finding->text - n, format, arguments);
    va_end(arguments);
    return false;
}

cl_object message_named(int index) {
    return ecl_symbol_value(lisp_symbol("*messages*"))->vector.self.t[index];
}

// Sends one message to both sets of the pair and checks everything; with every_check false
// (inside a bulk step) the trees are compared only when the step ends.
// Whether a set's count may differ from its number of nodes: only once a comparison that
// called back into the set has left it off (the walk it interrupted goes on with what it had
// read), until they agree again. build: 0 with the index, 1 without.
bool count_excused(int pair, int build, int nodes, cl_object count) {
    bool &off = count_off[pair][build];
    if (ecl_make_fixnum(nodes) == count)
        off = false;
    else if (reenters())
        off = true;
    return ecl_make_fixnum(nodes) == count || off;
}

// After a stored key changed in place, the sets owe no particular answers (the index orders
// the key where it was) but must stay sound: well-formed trees, counts that match them.
bool still_sound(int pair, const SetCellsView &x, const SetCellsView &y, int step,
                 Finding *finding) {
    models[pair].invalidate();
    for (const SetCellsView *cells : {&x, &y}) {
        const char *build = cells == &x ? "with the index" : "without it";
        int nodes = count_nodes(cells->root, kNodeLimit);
        if (nodes < 0)
            return fail(finding, step, "after a key changed, %s: a malformed tree or a cycle",
                        build);
        if (!count_excused(pair, cells == &x ? 0 : 1, nodes, cells->item_count)) {
            char count[100];
            print_into(cells->item_count, count, sizeof count);
            return fail(finding, step,
                        "after a key changed, %s: the count %s is not the number of nodes, %d",
                        build, count, nodes);
        }
    }
    // Once both are empty, nothing of the change is left in them.
    if (Null(x.root) && Null(y.root)) {
        keys_changed[pair] = false;
        models[pair].adopt(ECL_NIL, y.item_count);
    }
    return true;
}

bool deliver(int pair, cl_object message, bool with_item, cl_object item, cl_object args,
             bool every_check, int step, Finding *finding) {
    ReferenceSet &model = models[pair];
    Expectation expected = expect(model, orders_as_standard(), message, with_item, item);
    cl_object indexed = indexed_set(pair), plain = plain_set(pair);
    Report a = call(indexed, args, indexed);
    Report b = call(plain, args, plain);
    if (tracing) trace(" ->", cl_list(3, a.values, a.condition, a.output));

    char text[1200];
    SetCellsView x = cells_of(indexed), y = cells_of(plain);
    if (keys_changed[pair]) return still_sound(pair, x, y, step, finding);
    if (!ecl_equal(a.values, b.values) || !same_string(a.condition, b.condition) ||
        !same_string(a.output, b.output) || !ecl_equal(x.item_count, y.item_count) ||
        x.last_result != y.last_result) {
        char first[500], second[500];
        print_into(cl_list(5, a.values, a.condition, a.output, x.item_count, x.last_result), first,
                   sizeof first);
        print_into(cl_list(5, b.values, b.condition, b.output, y.item_count, y.last_result), second,
                   sizeof second);
        return fail(finding, step,
                    "the two builds disagree (values, condition, output, count, last result): "
                    "with the index %s, without %s",
                    first, second);
    }
    ++coverage.messages;
    if (ecl_t_of(x.index) == t_foreign) ++coverage.with_index;
    if (expected.known) ++coverage.against_model;
    if (!every_check) {
        if (expected.known && !meets(expected, a, text, sizeof text))
            return fail(finding, step, "%s", text);
        if (expected.known) return true;
        model.invalidate();
        return true;
    }
    if (!same_trees(x.root, y.root, text, sizeof text))
        return fail(finding, step, "the two builds hold different trees: %s", text);
    int nodes = count_nodes(y.root, kNodeLimit);
    if (nodes < 0) return fail(finding, step, "a malformed tree or a cycle");
    count_excused(pair, 0, nodes, x.item_count);  // the same tree and count as without
    if (!count_excused(pair, 1, nodes, y.item_count)) {
        print_into(y.item_count, text, sizeof text);
        return fail(finding, step, "the count is not the number of nodes: %d nodes, count %s",
                    nodes, text);
    }
    if (!index_agrees(indexed, text, sizeof text)) return fail(finding, step, "%s", text);

    if (expected.known) {
        if (!meets(expected, a, text, sizeof text)) return fail(finding, step, "%s", text);
        if (!matches_model(y.root, model, text, sizeof text))
            return fail(finding, step, "the tree is not the model's: %s", text);
        if (y.item_count != ecl_make_fixnum(model.count()))
            return fail(finding, step, "the count is not the model's");
    } else {
        model.adopt(y.root, y.item_count);
    }
    return true;
}

bool send_message(ByteReader &in, int pair, int step, Finding *finding) {
    cl_object message = read_message(in);
    std::uint8_t shape = in.next();
    bool with_item = shape % 8 != 0;
    cl_object item = with_item ? read_item(in) : ECL_NIL;
    cl_object args = ECL_NIL;
    if (message != OBJNULL) {
        if (!with_item)
            args = ecl_list1(message);
        else if (shape % 8 == 1)
            args = cl_list(3, message, item, read_item(in));
        else
            args = cl_list(2, message, item);
    }
    trace("send", message == OBJNULL ? ECL_NIL : args);
    return deliver(pair, message, with_item, item, args, true, step, finding);
}

// Many messages of one kind at once, with keys of one kind in ascending, descending or
// scattered order: enough items for the key index to split inner nodes, and enough
// deletions after them for it to rebuild itself, which single steps cannot reach.
bool send_many(ByteReader &in, int pair, int step, Finding *finding) {
    if (++bulk_steps > kMaxBulkSteps) return true;
    std::uint8_t size = in.next(), pattern = in.next(), what = in.next();
    int count = 32 * (1 + size % 32);
    int stride = 1 + pattern / 64;
    int high = in.next(), low = in.next();
    int start = static_cast<std::int16_t>(high << 8 | low);
    // insert most often; string keys when the top bit of `what` is set
    static const int kMessages[] = {kMessageInsert,   kMessageInsert, kMessageInsert,
                                    kMessageDelete,   kMessageDelete, kMessageLookup,
                                    kMessageDeleteMin};
    cl_object message = message_named(kMessages[what % 7]);
    bool strings = (what & 128) != 0;
    trace("many", message, ecl_make_fixnum(count));
    for (int i = 0; i < count; ++i) {
        int n;
        switch (pattern % 3) {
            case 0:
                n = i;
                break;
            case 1:
                n = count - 1 - i;
                break;
            default:
                n = i * 37 % count;
                break;
        }
        long key = start + static_cast<long>(n) * stride;
        cl_object item = ecl_make_fixnum(key);
        if (strings) {
            char text[24];
            int length = std::snprintf(text, sizeof text, "k%07ld", key);
            item = ecl_make_simple_base_string(text, length);
        }
        remember_item(item);
        bool last = i + 1 == count;
        if (!deliver(pair, message, true, item, cl_list(2, message, item), last, step, finding))
            return false;
    }
    return true;
}

bool compare_items(ByteReader &in, int step, Finding *finding) {
    static const char *const kOperators[] = {"op<", "op=", "op<=", "opn=", "op>", "op>="};
    std::uint8_t which = in.next() % 8;
    cl_object a = read_item(in);
    Report actual, expected;
    if (which < 6) {
        cl_object b = read_item(in);
        cl_object op = lisp_symbol(kOperators[which]);
        trace(kOperators[which], a, b);
        actual = call(cl_fdefinition(op), cl_list(2, a, b), ECL_NIL);
        expected = call(helper("%expected-comparison"), cl_list(3, op, a, b), ECL_NIL);
    } else if (which == 6) {
        trace("pull-data", a);
        actual = call(helper("pull-data"), ecl_list1(a), ECL_NIL);
        expected = call(helper("%key"), ecl_list1(a), ECL_NIL);
    } else {
        cl_object b = read_item(in);
        cl_object functions = ecl_symbol_value(lisp_symbol("*op-func-arguments*"));
        cl_object f1 = functions->vector.self.t[in.next() % functions->vector.dim];
        cl_object f2 = functions->vector.self.t[in.next() % functions->vector.dim];
        trace("op-func", cl_list(2, f1, f2), cl_list(2, a, b));
        actual = call(helper("op-func"), cl_list(4, f1, f2, a, b), ECL_NIL);
        expected = call(helper("%expected-op-func"), cl_list(4, f1, f2, a, b), ECL_NIL);
    }
    ++coverage.comparisons;
    if (ecl_equal(actual.values, expected.values) &&
        same_string(actual.condition, expected.condition) &&
        same_string(actual.output, expected.output))
        return true;
    char first[500], second[500];
    print_into(cl_list(3, actual.values, actual.condition, actual.output), first, sizeof first);
    print_into(cl_list(3, expected.values, expected.condition, expected.output), second,
               sizeof second);
    return fail(finding, step, "a comparison gave %s, expected %s", first, second);
}

void replace_comparison(ByteReader &in) {
    std::uint8_t choice = in.next();
    if (choice % 5 == 0) {
        trace("restore", ECL_NIL);
        restore_comparisons();
        return;
    }
    int name = choice % kComparisons;
    int how = in.next() % kReplacementKinds;
    cl_funcall(2, helper("%set-reentry-item"), read_item(in));
    cl_object kind = ecl_symbol_value(lisp_symbol("*replacements*"))->vector.self.t[how];
    trace("replace", lisp_symbol(kComparisonNames[name]), kind);
    cl_funcall(3, helper("%replace"), lisp_symbol(kComparisonNames[name]), kind);
    replaced[name] = how;
}

}  // namespace

const Coverage &checks_made() {
    return coverage;
}

bool run_input(const std::uint8_t *data, std::size_t size, Finding *finding) {
    tracing = std::getenv("TREE01_FUZZ_TRACE") != nullptr;
    restore_comparisons();
    start_pool();
    cl_funcall(2, helper("%set-reentry-item"), ECL_NIL);
    for (int pair = 0; pair < kPairs; ++pair) fresh_pair(pair);
    bulk_steps = 0;

    ByteReader in(data, size);
    int pair = 0;
    bool ok = true;
    for (int step = 0; ok && !in.empty() && step < kMaxSteps; ++step) {
        std::uint8_t op = in.next();
        switch (op % 16) {
            case 9:
            case 10:
                ok = compare_items(in, step, finding);
                break;
            case 11:
                replace_comparison(in);
                break;
            case 12:
                pair = (pair + 1) % kPairs;
                trace("pair", ecl_make_fixnum(pair));
                break;
            case 13:
                if (op % 64 == 13) {
                    trace("gc", ECL_NIL);
                    cl_funcall(2, lisp_symbol("si::gc"), ECL_T);
                } else if (op % 64 == 29 && change_pool_string(in)) {
                    trace("a key changed in place", ECL_NIL);
                    for (bool &changed : keys_changed) changed = true;
                }
                break;
            case 14:
                if (op % 64 == 14) {
                    trace("fresh sets", ecl_make_fixnum(pair));
                    fresh_pair(pair);
                } else {
                    ok = send_many(in, pair, step, finding);
                }
                break;
            default:
                ok = send_message(in, pair, step, finding);
                break;
        }
    }
    restore_comparisons();
    return ok;
}

}  // namespace tree01::fuzz
