// Reading a set in key order without changing it: its items within bounds, one at a time, and
// the neighbours of a key. Each read goes through the set's key index where the index agrees
// with the tree and the comparisons it stands for are the runtime's own, and walks the tree
// otherwise, comparing as the set's own walks do (op= first, op< only when op= is false, the
// bound as the first operand and the stored item, read afresh, as the second).
//
// Comparisons redefined by the user and the function a caller maps over the items may change
// the set. Every read checks the set's count of changes after each call that could run such
// code, and signals an error as soon as it moved, before it reads another node or entry.
#pragma once

#include <ecl/ecl.h>

#include "ordered_set/set_cells.h"

namespace tree01::reader {

// Bounds of a read; OBJNULL where there is none. An item is within the lower bound when it is
// above it, or equal to it and the bound is not exclusive; likewise for the upper bound.
struct Bounds {
    cl_object lower = OBJNULL;
    cl_object upper = OBJNULL;
    bool lower_exclusive = false;
    bool upper_exclusive = false;
};

// Called with each item within the bounds, in ascending order. It may run user code.
using ItemVisitor = void (*)(void *context, cl_object item);

void visit_items(const SetCells &set, const Bounds &bounds, ItemVisitor visit, void *context);

// A stored item, or none (found false; item NIL).
struct Found {
    cl_object item = ECL_NIL;
    bool found = false;
};

// The smallest item not below key, and the largest not above it.
Found ceiling_item(const SetCells &set, cl_object key);
Found floor_item(const SetCells &set, cl_object key);
Found maximum_item(const SetCells &set);

}  // namespace tree01::reader
