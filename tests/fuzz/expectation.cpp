// The model's answers to the messages, and the comparison of a call's report with them.
#include "tests/fuzz/expectation.h"

#include "ordered_set/set_messages.h"

#include <cstdio>

namespace tree01::fuzz {

namespace {

// Walks right subtree, node, left subtree, adding each key to the front of tail, so the list comes
// out in left-to-right order without appending. For a root 2 with children 1 and 3 the tail grows
// from (3) to (2 3) to (1 2 3).
cl_object model_keys(const ReferenceSet &model, int n, cl_object tail) {
    if (n == ReferenceSet::kNone) return tail;
    const ReferenceSet::Node &node = model.node(n);
    tail = model_keys(model, node.right, tail);
    tail = ecl_cons(item_key(node.item), tail);
    return model_keys(model, node.left, tail);
}

cl_object or_nil(cl_object item) {
    return item == OBJNULL ? ECL_NIL : item;
}

}  // namespace

Expectation expect(ReferenceSet &model, bool standard_order, cl_object message, bool with_item,
                   cl_object item) {
    Expectation e;
    if (!model.valid() || !standard_order) return e;
    if (message == OBJNULL) {
        e.known = e.condition = true;
        return e;
    }
    // Messages are matched by identity, and the index found is compared with the kMessage
    // constants, so those must follow the order of the *messages* vector. An unrecognized message
    // keeps -1 and expects NIL with no output.
    int which = -1;
    cl_object messages = ecl_symbol_value(lisp_symbol("*messages*"));
    for (int i = 0; i < kMessagesInAll; ++i)
        if (message == messages->vector.self.t[i]) which = i;
    cl_object key = item_key(with_item ? item : ECL_NIL);
    e.known = true;
    switch (which) {
        case -1:
            break;
        case kMessageShow:
            e.output = cl_funcall(2, helper("%listing"), model_keys(model, model.root(), ECL_NIL));
            break;
        case kMessageInsert:
            // Asked before the model is touched, so giving up here leaves it unchanged.
            if (!model.orders(key)) return Expectation{};
            e.value = model.insert(item) ? ECL_T : ECL_NIL;
            // The insertion itself can invalidate the model; from then on the check at the top
            // makes each expectation unknown.
            if (!model.valid()) return Expectation{};
            break;
        case kMessageLookup:
            // An empty set needs no comparison, so the answer is NIL even for a key the model
            // could not order.
            if (model.count() == 0) break;
            if (!model.orders(key)) return Expectation{};
            e.value = or_nil(model.lookup(key));
            break;
        case kMessageCount:
            e.value = ecl_make_fixnum(model.count());
            break;
        case kMessageClear:
            model.clear();
            break;
        case kMessageDelete:
            if (model.count() == 0) break;
            if (!model.orders(key)) return Expectation{};
            e.value = or_nil(model.remove(key));
            break;
        case kMessageDeleteMin: {
            // Fetched before the removal, since this item is also the expected answer.
            cl_object smallest = model.minimum();
            if (smallest != OBJNULL) model.remove(item_key(smallest));
            e.value = or_nil(smallest);
            break;
        }
        case kMessageFindMin:
            e.value = or_nil(model.minimum());
            break;
    }
    return e;
}

bool meets(const Expectation &e, const Report &report, char *out, int size) {
    if (e.condition) {
        if (ecl_length(report.condition) != 0) return true;
        std::snprintf(out, size, "a call without arguments signalled nothing");
        return false;
    }
    char got[300], want[300];
    if (ecl_length(report.condition) != 0) {
        print_into(report.condition, got, sizeof got);
        std::snprintf(out, size, "the model expected no condition, the set signalled %s", got);
        return false;
    }
    // A call may return no values at all, and then there is no first element to take.
    cl_object primary = ECL_CONSP(report.values) ? ECL_CONS_CAR(report.values) : ECL_NIL;
    // Values are compared by identity, so the set must return the very item stored, not an equal
    // copy; fixnum counts are immediate and compare correctly this way.
    if (primary != e.value || ecl_length(report.values) != 1) {
        print_into(report.values, got, sizeof got);
        print_into(e.value, want, sizeof want);
        std::snprintf(out, size, "answered the values %s, the model %s", got, want);
        return false;
    }
    // Output is compared by content, as the two strings are separate objects. Without an expected
    // output the report's must have length zero.
    if (e.output == OBJNULL ? ecl_length(report.output) != 0
                            : !ecl_equal(report.output, e.output)) {
        print_into(report.output, got, sizeof got);
        std::snprintf(want, sizeof want, "\"\"");
        if (e.output != OBJNULL) print_into(e.output, want, sizeof want);
        std::snprintf(out, size, "wrote %s, the model %s", got, want);
        return false;
    }
    return true;
}

}  // namespace tree01::fuzz
