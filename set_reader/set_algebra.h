// Union, intersection and difference of two sets into a new set (new_sets.h), and the subset
// and equality tests: each one pass over both sets in ascending order, O(m + n).
//
// Two items are compared by key. Where both sets hold keys of one kind the index orders
// (all strings, or all reals) and that kind's comparisons are the runtime's own, the keys are
// compared as the index compares them, calling nothing. Otherwise each pair is compared as
// the set's walks compare, op= first and op< when op= is false, the first set's item as the
// first operand; such calls may run user code, and a change to either set then signals
// SET-CHANGED-ERROR.
#pragma once

#include <ecl/ecl.h>

namespace tree01::reader {

enum class Combination { kUnion, kIntersection, kDifference };

// Of two items with equal keys, the first set's goes into the result.
cl_object combine(cl_object first, cl_object second, Combination combination);

bool is_subset(cl_object first, cl_object second);
bool are_equal(cl_object first, cl_object second);

// A new set of the items of set.
cl_object copy_of(cl_object set);

}  // namespace tree01::reader
