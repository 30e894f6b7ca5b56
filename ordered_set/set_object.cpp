// The set object and its message protocol. Messages are compared by identity, in a fixed
// order; count and delete are the standard symbols, the other six the module's own.
#include "ordered_set/set_object.h"

#include "module/module.h"
#include "module/runtime_symbols.h"
#include "ordered_set/set_algorithms.h"
#include "ordered_set/set_cells.h"

namespace tree01 {

namespace {

cl_object find_min(const SetCells &set) {
    if (Null(set.root()))
        set.set_last_result(ECL_NIL);
    else
        find_min_drv(set, set.root());
    return set.last_result();
}

// The minimum is deleted by value, found again from the root by comparison.
cl_object delete_min(const SetCells &set) {
    find_min(set);
    if (!Null(set.last_result())) set.set_root(delete_drv(set, set.root(), set.last_result()));
    return set.last_result();
}

cl_object answer(const SetCells &set, cl_object message, cl_object item) {
    if (message == VV[kSlotShow]) return show_drv(set.root());
    if (message == VV[kSlotInsert]) {
        set.set_root(insert_drv(set, set.root(), item));
        return set.last_result();
    }
    if (message == VV[kSlotLookup]) {
        lookup_drv(set, set.root(), item);
        return set.last_result();
    }
    if (message == standard_symbol(kSymCount)) return set.item_count();
    if (message == VV[kSlotClear]) {
        set.set_item_count(ecl_make_fixnum(0));
        set.set_root(ECL_NIL);
        return ECL_NIL;
    }
    if (message == standard_symbol(kSymDelete)) {
        set.set_root(delete_drv(set, set.root(), item));
        return set.last_result();
    }
    if (message == VV[kSlotDeleteMin]) return delete_min(set);
    if (message == VV[kSlotFindMin]) return find_min(set);
    return ECL_NIL;
}

}  // namespace

cl_object tree01_new() {
    const cl_env_ptr env = ecl_process_env();
    ecl_cs_check(env, env);
    ecl_return1(env, ecl_make_cclosure_va(
                         reinterpret_cast<cl_objectfn>(reinterpret_cast<void (*)()>(dispatch)),
                         SetCells::make_environment(), Cblock, 1));
}

cl_object dispatch(cl_narg narg, cl_object message, ...) {
    const cl_env_ptr env = ecl_process_env();
    const SetCells set(env->function->cclosure.env);
    ecl_cs_check(env, narg);
    if (ecl_unlikely(narg < 1)) FEwrong_num_arguments_anonym();
    ecl_va_list rest_args;
    ecl_va_start(rest_args, message, narg, 1);
    cl_object rest = cl_grab_rest_args(rest_args);
    ecl_va_end(rest_args);
    cl_object item = Null(rest) ? ECL_NIL : ECL_CONS_CAR(rest);
    ecl_return1(env, answer(set, message, item));
}

}  // namespace tree01
