// A change to a set that writes several places (the count, the last result, child links or
// the root cell, items, the key index) is made as one step as far as interrupts go. The
// runtime can run an interrupt, and so a non-local exit out of the set, between any two
// instructions; a change cut in two would leave a count that disagrees with the tree, an item
// lost in an exchange, or an index half updated. Between begin_whole_change and
// end_whole_change the runtime holds interrupts back (as its without-interrupts does) and
// runs them at the end, once the change is whole.
//
// Only stores and allocation happen in between, never a comparison or other user code, so an
// interrupt is held back for a few hundred nanoseconds at most. Allocation can still signal
// that memory ran out; that unwinds the binding with everything else, and callers make what
// they allocate before they change anything wherever they can.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

inline void begin_whole_change(cl_env_ptr env) {
    ecl_bds_bind(env, ECL_INTERRUPTS_ENABLED, ECL_NIL);
}

inline void end_whole_change(cl_env_ptr env) {
    ecl_bds_unwind1(env);
    ecl_check_pending_interrupts(env);
}

}  // namespace tree01
