// See change_guard.h.
#include "set_reader/change_guard.h"

#include "base/constants_vector.h"
#include "set_reader/constants.h"

namespace tree01::reader {

void define_set_changed_error() {
    // The leading 4 counts the function object together with its three arguments; the superclass
    // goes in as a one-element list.
    cl_funcall(4, ECL_SYM_FUN(VV[kSlotEnsureClass]), VV[kSlotSetChangedError],
               VV[kSlotDirectSuperclasses], ecl_list1(VV[kSlotSimpleError]));
}

void signal_set_changed(cl_object set) {
    // The 5 counts the condition type and its two keyword-value pairs, and -1 has the string's
    // length measured. An error call never returns, which the [[noreturn]] declaration relies on.
    cl_error(5, VV[kSlotSetChangedError], VV[kSlotFormatControl],
             ecl_make_constant_base_string("The set ~S was changed while it was being read.", -1),
             VV[kSlotFormatArguments], ecl_list1(set));
}

}  // namespace tree01::reader
