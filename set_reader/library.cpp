// See library.h.
#include "set_reader/library.h"

#include "base/constants_vector.h"
#include "set_reader/constants.h"
#include "set_reader/ordered_reads.h"

namespace tree01::reader {

namespace {

// The code of every set's closure (not a runtime object: a C function of the module).
cl_objectfn set_code = nullptr;

bool is_set(cl_object object) {
    return set_code != nullptr && ecl_t_of(object) == t_cclosure &&
           object->cclosure.entry == set_code;
}

SetCells cells_of(cl_object set) {
    if (!is_set(set)) FEwrong_type_argument(VV[kSlotSetType], set);
    return SetCells::of(set);
}

// A bound as the caller gives it: NIL for none.
cl_object bound(cl_object given) {
    return Null(given) ? OBJNULL : given;
}

// The bounds of items-within and count-within: the lower and upper bound, then the keyword
// arguments :lower-exclusive and :upper-exclusive.
Bounds parse_bounds(cl_narg narg, cl_object lower, cl_object upper, ecl_va_list keywords,
                    int name_slot) {
    if (narg < 3) FEwrong_num_arguments(VV[name_slot]);
    cl_object keys[2] = {VV[kSlotLowerExclusive], VV[kSlotUpperExclusive]};
    cl_object values[4];  // the two values, then whether each was given
    cl_parse_key(keywords, 2, keys, values, nullptr, false);
    Bounds bounds;
    bounds.lower = bound(lower);
    bounds.upper = bound(upper);
    bounds.lower_exclusive = !Null(values[0]);
    bounds.upper_exclusive = !Null(values[1]);
    return bounds;
}

// A list built front to back, its cells in runtime memory and its ends on the C stack.
struct ListBuilder {
    cl_object head = ECL_NIL;
    cl_object tail = ECL_NIL;
};

void append_item(void *context, cl_object item) {
    auto *list = static_cast<ListBuilder *>(context);
    cl_object cell = ecl_cons(item, ECL_NIL);
    if (Null(list->tail))
        list->head = cell;
    else
        ECL_RPLACD(list->tail, cell);
    list->tail = cell;
}

void count_item(void *context, cl_object) {
    ++*static_cast<cl_index *>(context);
}

void call_function(void *context, cl_object item) {
    cl_object function = *static_cast<cl_object *>(context);
    cl_funcall(2, function, item);
}

cl_object found_values(cl_env_ptr env, Found found) {
    ecl_return2(env, found.item, found.found ? ECL_T : ECL_NIL);
}

cl_object list_within(cl_object set, const Bounds &bounds) {
    ListBuilder list;
    visit_items(cells_of(set), bounds, append_item, &list);
    return list.head;
}

}  // namespace

bool learn_set_code(cl_object tree01_function) {
    if (ecl_t_of(tree01_function) != t_cfunfixed) return false;
    cl_object set = cl_funcall(1, tree01_function);
    if (ecl_t_of(set) != t_cclosure || set->cclosure.block != tree01_function->cfunfixed.block)
        return false;
    set_code = set->cclosure.entry;
    return true;
}

cl_object set_p(cl_object object) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, object);
    ecl_return1(env, is_set(object) ? ECL_T : ECL_NIL);
}

cl_object map_items(cl_object function, cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    SetCells cells = cells_of(set);
    visit_items(cells, Bounds{}, call_function, &function);
    ecl_return1(env, ECL_NIL);
}

cl_object items(cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    cl_object list = list_within(set, Bounds{});
    ecl_return1(env, list);
}

cl_object items_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    ecl_va_list keywords;
    ecl_va_start(keywords, upper, narg, 3);
    Bounds bounds = parse_bounds(narg, lower, upper, keywords, kSlotItemsWithinName);
    ecl_va_end(keywords);
    cl_object list = list_within(set, bounds);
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
    visit_items(cells_of(set), bounds, count_item, &count);
    ecl_return1(env, ecl_make_unsigned_integer(count));
}

cl_object ceiling_item(cl_object set, cl_object key) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    return found_values(env, reader::ceiling_item(cells_of(set), key));
}

cl_object floor_item(cl_object set, cl_object key) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    return found_values(env, reader::floor_item(cells_of(set), key));
}

cl_object max_item(cl_object set) {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, set);
    return found_values(env, maximum_item(cells_of(set)));
}

}  // namespace tree01::reader
