// A check of the one claim the key index rests on, for tests and fuzzing: the index is sound
// in itself (KeyIndex::verify) and names every node of the set's tree under the node's key,
// with the node's real parent, and nothing else. The set's own walks never run it: they test
// only what they read, and fall back to the plain walk where the index is wrong, which would
// hide a fault in the index from every test that looks only at answers.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>

#include "ordered_set/key_index.h"

namespace tree01 {

struct IndexFault {
    const char *what = nullptr;  // null: the index agrees with the tree
    cl_object key = OBJNULL;     // the key concerned, if any
    std::size_t nodes = 0;       // the nodes met in the tree
    explicit operator bool() const { return what != nullptr; }
};

// Checks index against the tree at root. Reads nodes only after checking their make-up, and
// walks on an explicit stack, so a malformed or degenerate tree is reported, not followed.
IndexFault check_index_against_tree(const KeyIndex &index, cl_object root);

}  // namespace tree01
