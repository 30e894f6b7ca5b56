// Builds at once the tree that inserting items one at a time would have built, from the
// distinct items in ascending key order and the time each was first inserted.
//
// Inserting into an unbalanced search tree (an equal item ignored, the first one kept) makes
// the Cartesian tree of the distinct keys: ordered by key, and with every node inserted before
// all of its descendants. Given the keys in order, that tree is made in one pass with a stack
// of the right spine built so far, without a comparison. Removing the minimum (a node with no
// left subtree, replaced by its right subtree) leaves the Cartesian tree of the rest, so the
// same builder also gives the tree after any number of minimums were removed.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>

#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"
#include "ordered_set/tree_edits.h"

namespace tree01 {

// item_at(i) is the i-th smallest item and rank_at(i) the time it was first inserted (any
// distinct numbers, smaller for earlier); i runs from 0 to count - 1. Returns the root. The
// nodes made so far stay reachable for the collector (from the root, and from the spine's
// stack) while the next ones are allocated.
template <typename ItemAt, typename RankAt>
cl_object build_insertion_tree(std::size_t count, ItemAt item_at, RankAt rank_at) {
    NodeStack<std::size_t> spine;  // the right spine built so far, each node with its rank
    cl_object root = ECL_NIL;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t rank = rank_at(i);
        cl_object node = make_node(item_at(i));
        // Spine nodes inserted after this one are below it: they become its left subtree.
        cl_object below = ECL_NIL;
        while (!spine.empty() && spine.top_mark() > rank) {
            below = spine.top_node();
            spine.pop();
        }
        link_child(node, Side::kLeft, below);
        if (spine.empty())
            root = node;
        else
            link_child(spine.top_node(), Side::kRight, node);
        spine.push(node, rank);
    }
    return root;
}

}  // namespace tree01
