// The edits every walk makes to a set's tree, written once: the plain walks
// (plain_walks.cpp), the walks through the key index (indexed_walks.cpp) and builders of
// whole trees change the tree only through these, so that "the indexed walk changes the tree
// exactly as the plain walk" can be read off one vocabulary. None of them compares items.
#pragma once

#include <ecl/ecl.h>

#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"
#include "ordered_set/set_cells.h"

namespace tree01 {

// Links child (a subtree, or NIL) under parent on the given side.
inline void link_child(cl_object parent, Side side, cl_object child) {
    if (side == Side::kLeft)
        setf_l(parent, child);
    else
        setf_r(parent, child);
}

// The same, where a NIL parent stands for the set's root cell (the side is then unused).
inline void link_under(const SetCells &set, cl_object parent, Side side, cl_object child) {
    if (Null(parent))
        set.set_root(child);
    else
        link_child(parent, side, child);
}

// The side of parent on which child hangs.
inline Side side_of(cl_object parent, cl_object child) {
    return get_l(parent) == child ? Side::kLeft : Side::kRight;
}

// Puts new_child where old_child hangs below parent (NIL: the root).
inline void replace_child(const SetCells &set, cl_object parent, cl_object old_child,
                          cl_object new_child) {
    link_under(set, parent, Null(parent) ? Side::kLeft : side_of(parent, old_child), new_child);
}

// Links each node of the path to the subtree that came back from below it, innermost first,
// as a recursive walk rewrites its child links on the way back up; returns the top of the
// path (or subtree itself when the path is empty).
inline cl_object relink_path(PathStack &path, cl_object subtree) {
    while (!path.empty()) {
        cl_object p = path.top_node();
        link_child(p, path.top_mark(), subtree);
        subtree = p;
        path.pop();
    }
    return subtree;
}

// Whether node has at most one subtree, and so can be unlinked in place.
inline bool has_at_most_one_subtree(cl_object node) {
    return Null(get_l(node)) || Null(get_r(node));
}

// Takes out a node with at most one subtree, with its bookkeeping: its item becomes the last
// result and the count goes down by one. Returns the subtree that takes its place, which the
// caller links where the node hung.
inline cl_object take_out(const SetCells &set, cl_object node) {
    set.set_last_result(get_k(node));
    set.count_removed();
    cl_object left = get_l(node);
    return Null(left) ? get_r(node) : left;
}

// Exchanges the items of two nodes.
inline void exchange_items(cl_object a, cl_object b) {
    cl_object kept = get_k(a);
    setf_k(a, get_k(b));
    setf_k(b, kept);
}

// Calls visit(node, parent) for every node of the tree at root in key order (parent NIL for
// the root) and returns true, or stops and returns false as soon as a visit does. A node's
// left link is read on the way down and its right link after its visit, as a recursive walk
// reads them, so a visit that runs user code sees the tree as such a walk would.
template <typename Visit>
bool walk_in_order(cl_object root, Visit &&visit) {
    NodeStack<cl_object> pending;  // nodes whose left subtree is being walked, with parents
    cl_object node = root, parent = ECL_NIL;
    for (;;) {
        while (!Null(node)) {
            pending.push(node, parent);
            parent = node;
            node = get_l(node);
        }
        if (pending.empty()) return true;
        node = pending.top_node();
        parent = pending.top_mark();
        pending.pop();
        if (!visit(node, parent)) return false;
        parent = node;
        node = get_r(node);
    }
}

}  // namespace tree01
