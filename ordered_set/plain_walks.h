// The plain walks: the working functions of a set object on its unbalanced binary search
// tree alone, with no index: insertion, lookup, deletion (with the exchange of an item for its
// in-order predecessor), the minimum and the in-order listing. They order items only by op=
// and op<, always with the item sought as the first operand and the stored item, read afresh,
// as the second.
//
// Each walk does exactly the comparisons, reads and writes of a walk that recurses once per
// level, but keeps its way back up on a PathStack instead of the C stack, so a tree that has
// degenerated into a long chain costs time, never stack.
#pragma once

#include <ecl/ecl.h>

#include "ordered_set/set_cells.h"

namespace tree01 {

// Returns subtree p with x added; writes last_result (T if added) and item_count.
cl_object insert_drv(const SetCells &set, cl_object p, cl_object x);
// Returns the stored item equal to x, or NIL; writes last_result.
cl_object lookup_drv(const SetCells &set, cl_object p, cl_object x);
// Returns subtree p without the item equal to x; writes last_result (the removed item, or
// NIL) and item_count.
cl_object delete_drv(const SetCells &set, cl_object p, cl_object x);
// Returns the leftmost item of the non-empty subtree p; writes last_result.
cl_object find_min_drv(const SetCells &set, cl_object p);
// Writes the key of every item of p in ascending order, each followed by separator (a format
// control string).
cl_object show_drv(cl_object p, cl_object separator);

}  // namespace tree01
