// The set walks answered from the key index. Each gives exactly the answer, the cell values
// and the tree that the plain walk in plain_walks.h would give, which holds because every
// comparison the plain walk would make is pure and total here (see set_index.h): the outcome
// of a walk is fixed by the item's neighbours in key order. A new item becomes the right
// child of its predecessor if that slot is empty, else the left child of its successor; an
// item is found in its own node; a node with two subtrees trades items with its predecessor,
// the largest item on its left.
//
// Each returns false, having changed nothing, when the tree is not where the index says
// (a stored key was changed in place, say); the caller then drops the index and walks.
#pragma once

#include <ecl/ecl.h>

#include "ordered_set/key_index.h"
#include "ordered_set/set_cells.h"

namespace tree01 {

bool indexed_insert(const SetCells &set, KeyIndex &index, cl_object x);
bool indexed_lookup(const SetCells &set, KeyIndex &index, cl_object x);
bool indexed_delete(const SetCells &set, KeyIndex &index, cl_object x);
bool indexed_find_min(const SetCells &set, KeyIndex &index);
// The deletion of the minimum that indexed_find_min has just found.
bool indexed_delete_min(const SetCells &set, KeyIndex &index);

}  // namespace tree01
