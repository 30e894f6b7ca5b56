// When a set may use its key index, and how the index follows the set's life. A set uses its
// index only while the index is known to agree with the tree: every key of one kind the index
// orders, and the comparisons the walks would call still the runtime's own. Any operation that
// cannot use it runs the plain walk; one that may change the tree first drops the index, which
// is rebuilt from the tree later, once enough operations have passed to pay for the rebuild.
//
// One exception keeps the index beside real keys and NaNs. Neither = nor < holds against a
// NaN, so every walk that meets one goes on to its right: a NaN never lands in a left subtree,
// and the first NaN met going down the tree's right spine (the wall) hangs at the far right
// with everything below it. A walk for a key at most the wall's parent's never reaches it,
// and ends where the neighbours among the other keys say; a walk for a larger key, or a NaN,
// passes the wall and changes nothing but what hangs below it. So the index holds the tree
// without the wall's subtree (KeyIndex::wall), answers keys up to the wall's parent, and lets
// the plain walk answer the others without being dropped.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>

#include "ordered_set/key_index.h"
#include "ordered_set/set_cells.h"

namespace tree01 {

// The cell's value for a new set: no index until a few operations have been made.
cl_object initial_index_cell();

// The set's index if it can be trusted now (building one from the tree when due), or null.
KeyIndex *trusted_index(const SetCells &set);

// A new set, still without an index, whose tree was made elsewhere as `operations` insertions
// and removals would have left it: its countdown to a first index goes on from there (due at
// the next operation once those operations would have reached it).
void count_down_first_index(const SetCells &set, std::size_t operations);

// Whether the set still holds this index (it was not dropped since).
bool index_is_kept(const SetCells &set, const KeyIndex *index);

// Forget the index before a plain walk that may change the tree.
void drop_index(const SetCells &set);

// The tree was emptied at once. reserve_reset_index, called before, makes what the reset
// needs, so that the reset itself allocates nothing.
void reserve_reset_index(const SetCells &set);
void reset_index(const SetCells &set);

// Whether the walks' comparisons of keys of this kind are the runtime's own functions, read
// from their symbols now.
bool comparisons_are_builtin(KeyKind kind);

// Whether a walk for item x may be answered from the index (x's key has the index's kind, or
// the index is empty and x's key is of a kind it orders, and the walk stops short of a wall).
bool index_serves(const KeyIndex &index, cl_object x);

// Whether the plain walk for item x changes only what the index leaves out, so that the index
// stays: x's key is a real that passes the wall, or a NaN, which with no wall yet becomes it.
bool walk_passes_index_by(const KeyIndex &index, cl_object x);
// After such a walk, which moved the count from `count_before`: the index counts the nodes it
// leaves out, and takes a NaN just linked at the end of the right spine as its wall.
void account_walk_past_index(const SetCells &set, KeyIndex &index, cl_object count_before);

}  // namespace tree01
