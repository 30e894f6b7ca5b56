// A change to a set that writes several places (the count, the last result, child links or
// the root cell, items, the key index) is made as one step as far as interrupts go. The
// runtime can run an interrupt, and so a non-local exit out of the set, between any two
// instructions; a change cut in two would leave a count that disagrees with the tree, an item
// lost in an exchange, or an index half updated. Between begin_whole_change and
// end_whole_change the runtime holds interrupts back, as it does around its own short
// critical steps, and runs them at the end, once the change is whole.
//
// What runs in between must only store: no comparison or other user code, nothing that can
// signal, and no allocation (the runtime's allocator ends such a step itself when it returns,
// so an interrupt could land in the middle). Callers make nodes, index nodes and separator
// copies before they begin, and tidy the index after they end.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

inline void begin_whole_change(cl_env_ptr env) {
    ecl_disable_interrupts_env(env);
}

inline void end_whole_change(cl_env_ptr env) {
    ecl_enable_interrupts_env(env);
}

}  // namespace tree01
