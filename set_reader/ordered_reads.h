// Reading a set in key order without changing it: its items within bounds, one at a time, the
// neighbours of a key, the ends, ranks. Each read goes through the set's key index where the
// index agrees with the tree and the comparisons it stands for are the runtime's own, and
// walks the tree otherwise, comparing as the set's own walks do (op= first, op< only when op=
// is false, the bound as the first operand and the stored item, read afresh, as the second).
//
// Comparisons redefined by the user and the function a caller maps over the items may change
// the set. Every read checks the set's count of changes after each call that could run such
// code, and signals SET-CHANGED-ERROR as soon as it moved, before it reads another node or
// entry (change_guard.h).
#pragma once

#include <ecl/ecl.h>

#include <cstddef>

#include "ordered_set/key_index.h"
#include "ordered_set/set_cells.h"
#include "set_reader/change_guard.h"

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

// `set` is the set object, known to be one (set_identity.h).
void visit_items(cl_object set, const Bounds &bounds, ItemVisitor visit, void *context);

// A stored item, or none (found false; item NIL).
struct Found {
    cl_object item = ECL_NIL;
    bool found = false;
};

// The smallest item not below key, the largest not above it, the smallest above it and the
// largest below it. Each makes the comparisons a lookup of key makes.
Found ceiling_item(cl_object set, cl_object key);
Found floor_item(cl_object set, cl_object key);
Found higher_item(cl_object set, cl_object key);
Found lower_item(cl_object set, cl_object key);
Found minimum_item(cl_object set);
Found maximum_item(cl_object set);

// The item with `rank` items below it; comparing nothing.
Found item_at_rank(cl_object set, std::size_t rank);

// How many items lie below key, and whether one equal to it is stored; comparing as a lookup
// of key does.
struct Rank {
    std::size_t below = 0;
    bool found = false;
};
Rank rank_of(cl_object set, cl_object key);

// The steps the reads share with the cursors (cursor.h).

// The set's index, if a read with these bounds may be answered from it.
KeyIndex *index_for(const SetCells &set, const Bounds &bounds);

// Where x stands against a stored item, as the set's walks find out: 0 equal, -1 below,
// 1 above. Each comparison may run user code, so the guard checks after each.
int position(const ChangeGuard &guard, cl_object x, cl_object node);

}  // namespace tree01::reader
