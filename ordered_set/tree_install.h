// Puts a whole tree into a set object at once, as if the set had built it by its own
// operations: for a caller that built the set's tree elsewhere (ordered_set/insertion_tree.h)
// and hands the set over to its ordinary messages from then on.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

// `set` is a set object made by tree01; `root` its new tree, holding `count` items. The set's
// key index is rebuilt from the tree at the set's next operation, if the tree's keys allow one.
void install_tree(cl_object set, cl_object root, cl_object count);

}  // namespace tree01
