// The set object and its message protocol: the answer to each message of the list in
// ordered_set/set_messages.h, and the dispatch generated from that list, which compares the
// message by identity with each row in the list's order.
#include "ordered_set/set_object.h"

#include "base/constants_vector.h"
#include "base/function_entry.h"
#include "base/runtime_symbols.h"
#include "ordered_set/indexed_walks.h"
#include "ordered_set/plain_walks.h"
#include "ordered_set/set_cells.h"
#include "ordered_set/set_index.h"
#include "ordered_set/set_messages.h"
#include "ordered_set/whole_change.h"

namespace tree01 {

namespace {

// Each operation is answered from the set's key index when it can be (set_index.h), and by
// the plain walk otherwise; a plain walk that may change the tree first drops the index,
// unless it changes only what the index leaves out.

using PlainChange = cl_object (*)(const SetCells &, cl_object, cl_object);

cl_object walk_past_index(const SetCells &set, KeyIndex &index, PlainChange walk, cl_object x) {
    cl_object count_before = set.item_count();
    set.set_root(walk(set, set.root(), x));
    account_walk_past_index(set, index, count_before);
    return set.last_result();
}

cl_object insert(const SetCells &set, cl_object x) {
    KeyIndex *index = trusted_index(set);
    if (index != nullptr && index_serves(*index, x) && indexed_insert(set, *index, x))
        return set.last_result();
    if (index != nullptr && walk_passes_index_by(*index, x))
        return walk_past_index(set, *index, insert_drv, x);
    drop_index(set);
    set.set_root(insert_drv(set, set.root(), x));
    return set.last_result();
}

// A lookup or a minimum search changes nothing, so its plain walk leaves the index trusted,
// unless the index itself was found to disagree with the tree.
cl_object lookup(const SetCells &set, cl_object x) {
    KeyIndex *index = trusted_index(set);
    if (index != nullptr && index_serves(*index, x)) {
        if (indexed_lookup(set, *index, x)) return set.last_result();
        drop_index(set);
    }
    lookup_drv(set, set.root(), x);
    return set.last_result();
}

cl_object remove_using(const SetCells &set, KeyIndex *index, cl_object x) {
    if (index != nullptr && index_serves(*index, x) && indexed_delete(set, *index, x))
        return set.last_result();
    if (index != nullptr && walk_passes_index_by(*index, x))
        return walk_past_index(set, *index, delete_drv, x);
    drop_index(set);
    set.set_root(delete_drv(set, set.root(), x));
    return set.last_result();
}

// The index, if find_min_using kept it.
KeyIndex *trusted_index_if_kept(const SetCells &set, KeyIndex *index) {
    return index != nullptr && index_is_kept(set, index) ? index : nullptr;
}

cl_object find_min_using(const SetCells &set, KeyIndex *index) {
    if (index != nullptr) {
        if (indexed_find_min(set, *index)) return set.last_result();
        drop_index(set);
    }
    if (Null(set.root()))
        set.set_last_result(ECL_NIL);
    else
        find_min_drv(set, set.root());
    return set.last_result();
}

// The minimum is deleted by value, found again from the root by comparison.
cl_object delete_min(const SetCells &set, cl_object /* no item */) {
    KeyIndex *index = trusted_index(set);
    find_min_using(set, index);
    if (Null(set.last_result())) return ECL_NIL;
    index = trusted_index_if_kept(set, index);
    if (index != nullptr && index->size() > 0 && comparisons_are_builtin(index->kind()) &&
        indexed_delete_min(set, *index))
        return set.last_result();
    return remove_using(set, index, set.last_result());
}

cl_object clear(const SetCells &set, cl_object /* no item */) {
    const cl_env_ptr env = ecl_process_env();
    reserve_reset_index(set);
    begin_whole_change(env);
    set.set_item_count(ecl_make_fixnum(0));
    set.set_root(ECL_NIL);
    reset_index(set);
    end_whole_change(env);
    return ECL_NIL;
}

// The answers whose work is a walk or a cell read with other arguments, in the one form the
// list's dispatch calls.
cl_object show_keys(const SetCells &set, cl_object /* no item */) {
    return show_drv(set.root(), VV[kSlotSpace]);
}

cl_object count_items(const SetCells &set, cl_object /* no item */) {
    return set.item_count();
}

cl_object remove(const SetCells &set, cl_object x) {
    return remove_using(set, trusted_index(set), x);
}

cl_object find_min(const SetCells &set, cl_object /* no item */) {
    return find_min_using(set, trusted_index(set));
}

// One comparison a row, in the list's order; any other message answers NIL. The own
// messages' symbols are read from their slots, the standard ones from the runtime's table.
cl_object answer(const SetCells &set, cl_object message, cl_object item) {
#define TREE01_ANSWER_OWN(row, name, answer_of) \
    if (message == VV[kSlot##row]) return answer_of(set, item);
#define TREE01_ANSWER_STANDARD(row, name, answer_of) \
    if (message == standard_symbol(kSym##row)) return answer_of(set, item);
    TREE01_SET_MESSAGES(TREE01_ANSWER_OWN, TREE01_ANSWER_STANDARD)
#undef TREE01_ANSWER_OWN
#undef TREE01_ANSWER_STANDARD
    return ECL_NIL;
}

}  // namespace

cl_object tree01_new() {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, env);
    cl_object set = ecl_make_cclosure_va(
        TREE01_ENTRY(dispatch), SetCells::make_environment(initial_index_cell()), Cblock, 1);
    ecl_return1(env, set);
}

cl_object dispatch(cl_narg narg, cl_object message, ...) {
    const cl_env_ptr env = ecl_process_env();
    const SetCells set = SetCells::of(env->function);
    ecl_cs_check(env, narg);
    if (ecl_unlikely(narg < 1)) FEwrong_num_arguments_anonym();
    // The item is the first argument after the message, NIL if there is none; the others are
    // ignored. It is read straight from the arguments: a list of them, as a rest parameter
    // would collect, would cost a cons per message and tell nothing more.
    cl_object item = ECL_NIL;
    if (narg > 1) {
        ecl_va_list rest_args;
        ecl_va_start(rest_args, message, narg, 1);
        item = ecl_va_arg(rest_args);
        ecl_va_end(rest_args);
    }
    // The value count is set after the answer is computed: the comparisons an answer runs
    // leave counts of their own behind.
    cl_object value = answer(set, message, item);
    ecl_return1(env, value);
}

}  // namespace tree01
