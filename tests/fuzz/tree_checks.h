// Reading a set object's cells and checking its tree: that it is made of well-formed nodes,
// that two sets hold the same tree node for node, that it is the model's tree, and that a
// key index the set would trust names every node under its key with its real parent.
// Each check writes what it found wrong into out (size bytes) and returns false.
#pragma once

#include <ecl/ecl.h>

#include "tests/trees/reference_set.h"
#include "tests/trees/tree_difference.h"

namespace tree01::fuzz {

using test::model_difference;
using test::ReferenceSet;
using test::tree_difference;
using test::TreeDifference;

struct SetCellsView {
    cl_object last_result;
    cl_object item_count;
    cl_object root;
    cl_object index;  // the key index cell: a foreign object holding the index, or not
};
SetCellsView cells_of(cl_object set);

// The number of nodes, or -1 if a node is malformed or there are more than limit of them.
int count_nodes(cl_object root, int limit);

bool same_trees(cl_object a, cl_object b, char *out, int size);

bool matches_model(cl_object root, const ReferenceSet &model, char *out, int size);

// True as well when the set holds no index or one it would not trust.
bool index_agrees(cl_object set, char *out, int size);

}  // namespace tree01::fuzz
