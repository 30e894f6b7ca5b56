// Keys of items and comparisons of two items by their keys. Strings compare in string order,
// numbers in numeric order; the kind is chosen by the first key alone.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

// The key of an item: the first element of a list (NIL for NIL), any other object itself.
inline cl_object key_of(cl_object item) {
    if (Null(item)) return ECL_NIL;
    return ECL_CONSP(item) ? ECL_CONS_CAR(item) : item;
}

// The global functions. Each is registered with the runtime at the fixed arity it has here,
// and each passes on the values of the comparison it ends in.
cl_object pull_data(cl_object x);
cl_object op_func(cl_object func1, cl_object func2, cl_object a, cl_object b);
cl_object op_less(cl_object a, cl_object b);
cl_object op_equal(cl_object a, cl_object b);
cl_object op_less_equal(cl_object a, cl_object b);
cl_object op_not_equal(cl_object a, cl_object b);
cl_object op_greater(cl_object a, cl_object b);
cl_object op_greater_equal(cl_object a, cl_object b);

}  // namespace tree01
