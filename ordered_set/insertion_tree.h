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
#include <cstring>

#include "ordered_set/node.h"

namespace tree01 {

// item_at(i) is the i-th smallest item and rank_at(i) the time it was first inserted (any
// distinct numbers, smaller for earlier); i runs from 0 to count - 1. Returns the root.
// Every node made stays reachable from the collector's view (the root and the spine are kept
// in scanned memory) while the next ones are allocated.
template <typename ItemAt, typename RankAt>
cl_object build_insertion_tree(std::size_t count, ItemAt item_at, RankAt rank_at) {
    struct Spine {
        cl_object *nodes;
        std::size_t *ranks;
        std::size_t size, capacity;
        void grow() {
            std::size_t capacity_now = capacity == 0 ? 64 : capacity * 2;
            auto *more_nodes =
                static_cast<cl_object *>(ecl_alloc(capacity_now * sizeof(cl_object)));
            auto *more_ranks =
                static_cast<std::size_t *>(ecl_alloc_atomic(capacity_now * sizeof(std::size_t)));
            if (size > 0) {
                std::memcpy(more_nodes, nodes, size * sizeof(cl_object));
                std::memcpy(more_ranks, ranks, size * sizeof(std::size_t));
            }
            nodes = more_nodes;
            ranks = more_ranks;
            capacity = capacity_now;
        }
    } spine{nullptr, nullptr, 0, 0};

    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t rank = rank_at(i);
        cl_object node = make_node(item_at(i));
        // Spine nodes inserted after this one are below it: they become its left subtree.
        cl_object below = ECL_NIL;
        while (spine.size > 0 && spine.ranks[spine.size - 1] > rank)
            below = spine.nodes[--spine.size];
        setf_l(node, below);
        if (spine.size > 0) setf_r(spine.nodes[spine.size - 1], node);
        if (spine.size == spine.capacity) spine.grow();
        spine.nodes[spine.size] = node;
        spine.ranks[spine.size] = rank;
        ++spine.size;
    }
    return spine.size > 0 ? spine.nodes[0] : ECL_NIL;
}

}  // namespace tree01
