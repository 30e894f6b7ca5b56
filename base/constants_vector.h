// The module's code block and its constants vector, which every part of the module reads:
// the loader fills the vector from the module's data text (module/image.cpp) before any of
// the module's functions can run, and nothing writes it afterwards.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

// The runtime's code block of this module (set in the loader's first call).
extern cl_object Cblock;
// The constants vector, the code block's `data` (valid from the loader's second call).
extern cl_object *VV;

// The constants the module's parts and the second fasl read, each with its printed form in
// the data text. They open the vector; the set's message symbols (ordered_set/set_messages.h)
// and the function table's names and function objects follow them in the module
// (module/image.cpp), the library's own constants in the second fasl (set_reader/constants.h).
// The reader interns every package-qualified name in common-lisp-user whatever the current
// package.
// clang-format off
#define TREE01_SHARED_CONSTANTS(CONSTANT)                                             \
    CONSTANT(kSlotErrorLine, "\"ERR: in op-func\"") /* written for a key of no kind */ \
    CONSTANT(kSlotSpace, "\" \"")                   /* written after each listed key */
// clang-format on

enum ConstantSlot : int {
#define TREE01_SLOT_OF(slot, printed) slot,
    TREE01_SHARED_CONSTANTS(TREE01_SLOT_OF)
#undef TREE01_SLOT_OF
        kSharedConstantCount
};

}  // namespace tree01
