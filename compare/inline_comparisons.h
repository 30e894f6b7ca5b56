// The runtime's own string=, string<, string<=, =, < and <= computed in place, for the keys
// they compare most often: two strings, or two fixnums. The values are exactly those the
// functions return (T or NIL, or the mismatch index of string< and string<=); anything else
// is left to a real call.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

// If calling `function` on a and b can be done in place, stores its value in *result and
// returns true.
bool compare_in_place(cl_object function, cl_object a, cl_object b, cl_object *result);

}  // namespace tree01
