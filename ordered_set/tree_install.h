// Puts a whole tree into a set object at once, as if the set had built it by its own
// operations: for a caller that built the set's tree elsewhere (ordered_set/insertion_tree.h)
// and hands the set over to its ordinary messages from then on.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>

namespace tree01 {

// `set` is a new set object made by tree01, on which no operation was made; `root` its new
// tree, holding `count` items, as `operations` insertions and removals would have left it. The
// set's key index is left as those operations would have left it: not yet due, or due at the
// next operation, which builds it from the tree (the same index those operations would have
// kept, as long as they were made with the runtime's own comparisons on keys nobody changed).
void install_tree(cl_object set, cl_object root, cl_object count, std::size_t operations);

}  // namespace tree01
