// See library.h: the functions that change a set, each as the set's own messages would, and
// those that make new sets.
#include "base/constants_vector.h"
#include "set_reader/constants.h"
#include "set_reader/deletion.h"
#include "set_reader/library.h"
#include "set_reader/new_sets.h"
#include "set_reader/ordered_reads.h"
#include "set_reader/set_algebra.h"

namespace tree01::reader::lisp {

namespace {

cl_object boolean(bool value) {
    return value ? ECL_T : ECL_NIL;
}

}  // namespace

cl_object delete_max(cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    Found maximum = maximum_item(checked_set(set));
    // With no maximum there is nothing to delete, so no message is sent.
    if (!maximum.found) ecl_return2(env, ECL_NIL, ECL_NIL);
    cl_object answer;
    // The first value returned is the message's own answer, not necessarily the item; the second
    // says whether the count went down.
    bool removed = delete_item(set, maximum.item, &answer);
    ecl_return2(env, answer, boolean(removed));
}

cl_object set_union(cl_object first, cl_object second) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, first);
    // Both arguments are checked before combine starts. C++ leaves their order open, so when both
    // are wrong either may be the one reported.
    cl_object set = combine(checked_set(first), checked_set(second), Combination::kUnion);
    ecl_return1(env, set);
}

cl_object set_intersection(cl_object first, cl_object second) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, first);
    cl_object set = combine(checked_set(first), checked_set(second), Combination::kIntersection);
    ecl_return1(env, set);
}

// The order of the arguments matters: 1, 2, 3 minus 2, 4 leaves 1, 3.
cl_object set_minus(cl_object first, cl_object second) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, first);
    cl_object set = combine(checked_set(first), checked_set(second), Combination::kDifference);
    ecl_return1(env, set);
}

cl_object subset_p(cl_object first, cl_object second) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, first);
    // Asks whether the first lies within the second, so swapping the arguments can change the
    // answer.
    bool subset = is_subset(checked_set(first), checked_set(second));
    ecl_return1(env, boolean(subset));
}

cl_object set_equal_p(cl_object first, cl_object second) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, first);
    bool equal = are_equal(checked_set(first), checked_set(second));
    ecl_return1(env, boolean(equal));
}

cl_object copy_set(cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    cl_object copy = copy_of(checked_set(set));
    ecl_return1(env, copy);
}

// The order of the items is not checked here: new_set_of builds the tree at once if it can, else
// it sends INSERT messages. For 3, 1, 2 the order breaks at 1, so the items go in middle first, as
// 1, 3, 2.
cl_object set_from_sorted(cl_object items) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, items);
    ItemVector vector;
    // NIL is a list too, so it gives an empty set.
    if (ECL_LISTP(items)) {
        cl_object rest = items;
        for (; ECL_CONSP(rest); rest = ECL_CONS_CDR(rest)) vector.push(ECL_CONS_CAR(rest));
        // A proper list ends in NIL. A dotted one such as (1 2 . 3) leaves 3 here and is refused
        // before a set is made.
        if (!Null(rest)) FEwrong_type_argument(VV[kSlotSequenceType], items);
    } else if (ECL_VECTORP(items)) {
        // The length stops at a fill pointer if the vector has one. A string is also a vector, so
        // its characters become the items.
        cl_index length = ecl_length(items);
        for (cl_index i = 0; i < length; ++i) vector.push(ecl_aref1(items, i));
    } else {
        FEwrong_type_argument(VV[kSlotSequenceType], items);
    }
    cl_object set = new_set_of(vector);
    ecl_return1(env, set);
}

}  // namespace tree01::reader::lisp
