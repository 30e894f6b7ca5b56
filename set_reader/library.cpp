// See library.h: the reads.
#include "set_reader/library.h"

#include "base/constants_vector.h"
#include "set_reader/constants.h"
#include "set_reader/deletion.h"
#include "set_reader/ordered_reads.h"
#include "set_reader/set_identity.h"

namespace tree01::reader {

namespace {

// A bound as the caller gives it: NIL for none.
cl_object bound(cl_object given) {
    // The reads take OBJNULL as the sign of an open side, so NIL cannot serve as a key to bound a
    // read with.
    return Null(given) ? OBJNULL : given;
}

// A list built front to back, its cells in runtime memory and its ends on the C stack.
struct ListBuilder {
    cl_object head = ECL_NIL;
    cl_object tail = ECL_NIL;
};

// A visitor for visit_items, whose context must be a ListBuilder. Adding at the tail keeps the
// order of the visit, with no reversing at the end.
void append_item(void *context, cl_object item) {
    auto *list = static_cast<ListBuilder *>(context);
    cl_object cell = ecl_cons(item, ECL_NIL);
    // The tail is NIL until the first item comes. For items 1 then 2, the first cell becomes both
    // head and tail; the second is hung on it and becomes the tail, while the head stays.
    if (Null(list->tail))
        list->head = cell;
    else
        ECL_RPLACD(list->tail, cell);
    list->tail = cell;
}

void count_item(void *context, cl_object) {
    ++*static_cast<cl_index *>(context);
}

// The context is the address of the caller's function argument, which must outlive the visit. What
// the function returns is dropped.
void call_function(void *context, cl_object item) {
    cl_object function = *static_cast<cl_object *>(context);
    cl_funcall(2, function, item);
}

// The second value tells an item that is itself NIL from no item at all.
cl_object found_values(cl_env_ptr env, Found found) {
    ecl_return2(env, found.item, found.found ? ECL_T : ECL_NIL);
}

}  // namespace

namespace {

// Shared by the functions that take a range, so that they read their keywords alike; name_slot
// serves the argument count error.
Bounds parse_bounds(cl_narg narg, cl_object lower, cl_object upper, ecl_va_list keywords,
                    int name_slot) {
    // narg counts the set and the two bounds as well as the keywords and their values.
    if (narg < 3) FEwrong_num_arguments(VV[name_slot]);
    cl_object keys[2] = {VV[kSlotLowerExclusive], VV[kSlotUpperExclusive]};
    cl_object values[4];  // the two values, then whether each was given
    // A keyword that was not given leaves NIL in its place, and one outside the two keys is an
    // error.
    cl_parse_key(keywords, 2, keys, values, nullptr, false);
    Bounds bounds;
    bounds.lower = bound(lower);
    bounds.upper = bound(upper);
    // Absent and NIL mean the same here: the bound itself is included. With integers, lower 3,
    // upper 7 and only the upper end exclusive, 3 to 6 are within.
    bounds.lower_exclusive = !Null(values[0]);
    bounds.upper_exclusive = !Null(values[1]);
    return bounds;
}

cl_object list_within(cl_object set, const Bounds &bounds) {
    ListBuilder list;
    visit_items(set, bounds, append_item, &list);
    return list.head;
}

}  // namespace

namespace lisp {

// The type error does not return, so callers can use the result directly as a set.
cl_object checked_set(cl_object object) {
    if (!is_set(object)) FEwrong_type_argument(VV[kSlotSetType], object);
    return object;
}

cl_object set_p(cl_object object) {
    const cl_env_ptr env = ecl_process_env();
    // The check takes the argument's address as the mark of how deep the C stack is; its value
    // plays no part.
    ecl_cs_check(env, object);
    ecl_return1(env, is_set(object) ? ECL_T : ECL_NIL);
}

cl_object map_items(cl_object function, cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    // An empty Bounds leaves both sides open, so the whole set is visited in ascending order.
    visit_items(checked_set(set), Bounds{}, call_function, &function);
    ecl_return1(env, ECL_NIL);
}

cl_object items(cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    cl_object list = list_within(checked_set(set), Bounds{});
    ecl_return1(env, list);
}

cl_object items_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    ecl_va_list keywords;
    // Three arguments are named, so the keyword list starts at the fourth.
    ecl_va_start(keywords, upper, narg, 3);
    Bounds bounds = parse_bounds(narg, lower, upper, keywords, kSlotItemsWithinName);
    ecl_va_end(keywords);
    // The set is checked after the bounds are parsed, so a bad keyword is reported before a wrong
    // set.
    cl_object list = list_within(checked_set(set), bounds);
    ecl_return1(env, list);
}

cl_object count_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    ecl_va_list keywords;
    ecl_va_start(keywords, upper, narg, 3);
    Bounds bounds = parse_bounds(narg, lower, upper, keywords, kSlotCountWithinName);
    ecl_va_end(keywords);
    cl_index count = 0;
    // Counts by visiting, so the cost grows with the number of items in the range. Bounds that
    // cross, such as 7 and 3, give 0.
    visit_items(checked_set(set), bounds, count_item, &count);
    ecl_return1(env, ecl_make_unsigned_integer(count));
}

cl_object ceiling_item(cl_object set, cl_object key) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    // The qualifier is needed: inside this namespace the plain name means this Lisp-facing
    // function. In a set of 10, 20 and 30, key 25 has ceiling 30 and floor 20, while key 20 gives
    // 20 for both.
    return found_values(env, reader::ceiling_item(checked_set(set), key));
}

cl_object floor_item(cl_object set, cl_object key) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    return found_values(env, reader::floor_item(checked_set(set), key));
}

// Strict, unlike the ceiling: in a set of 10, 20 and 30, key 20 gives 30, and key 30 finds
// nothing.
cl_object higher_item(cl_object set, cl_object key) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    return found_values(env, reader::higher_item(checked_set(set), key));
}

cl_object lower_item(cl_object set, cl_object key) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    return found_values(env, reader::lower_item(checked_set(set), key));
}

cl_object min_item(cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    // An empty set is no error; it shows as NIL in the second value.
    return found_values(env, minimum_item(checked_set(set)));
}

cl_object max_item(cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    return found_values(env, maximum_item(checked_set(set)));
}

cl_object item_at_rank(cl_object set, cl_object rank) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    checked_set(set);
    // Floats and ratios are refused here, before the sign test, which would take them as numbers.
    if (!ECL_FIXNUMP(rank) && ecl_t_of(rank) != t_bignum)
        FEwrong_type_argument(VV[kSlotRankType], rank);
    // This must come before the bignum exit, or a negative bignum would pass for a rank beyond the
    // set, and before the cast, which would turn -1 into a huge rank.
    if (ecl_minusp(rank)) FEwrong_type_argument(VV[kSlotRankType], rank);
    // A bignum rank lies beyond every set.
    if (!ECL_FIXNUMP(rank)) return found_values(env, Found{});
    // Ranks count from 0, so in a set of 10, 20 and 30, rank 2 is 30 and rank 3 finds nothing.
    return found_values(env, reader::item_at_rank(set, static_cast<std::size_t>(ecl_fixnum(rank))));
}

cl_object delete_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    ecl_va_list keywords;
    ecl_va_start(keywords, upper, narg, 3);
    Bounds bounds = parse_bounds(narg, lower, upper, keywords, kSlotDeleteWithinName);
    ecl_va_end(keywords);
    // The items are listed first, then deleted one message at a time: each deletion is whole,
    // so a deletion cut short leaves the set as the messages before it left it.
    cl_object doomed = list_within(checked_set(set), bounds);
    cl_index removed = 0;
    for (cl_object rest = doomed; !Null(rest); rest = ECL_CONS_CDR(rest)) {
        // An item counts only if its message lowered the set's count, so the result may be less
        // than the length of the list.
        if (delete_item(set, ECL_CONS_CAR(rest))) ++removed;
    }
    ecl_return1(env, ecl_make_unsigned_integer(removed));
}

cl_object rank_of(cl_object set, cl_object key) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    // The first value is the number of items below the key, whether or not the key is there. In a
    // set of 10, 20 and 30, key 20 gives 1 and T, and key 25 gives 2 and NIL. When the key is
    // found, the number is also its rank for item_at_rank.
    Rank rank = reader::rank_of(checked_set(set), key);
    ecl_return2(env, ecl_make_unsigned_integer(rank.below), rank.found ? ECL_T : ECL_NIL);
}

}  // namespace lisp
}  // namespace tree01::reader
