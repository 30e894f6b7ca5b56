// See cursor.h. A cursor stands beside a current item, before or after it in ascending order;
// an empty set gives it none. Stepping forward in ascending order passes the current item if
// the cursor stands before it, else moves to the successor and passes it; the other way round
// likewise.
#include "set_reader/cursor.h"

#include <cstddef>

#include "base/constants_vector.h"
#include "compare/compare.h"
#include "ordered_set/node.h"
#include "set_reader/constants.h"

namespace tree01::reader {

struct Cursor {
    cl_object set;
    cl_object changes;  // the set's count of changes when the cursor was made
    cl_object stop;     // OBJNULL for none
    bool descending;
    bool has_current;
    bool after;  // whether the cursor stands after the current item, in ascending order
    // Reading through the index: the current item's entry, and the bound as the index orders it.
    KeyIndex *index;
    KeyIndex::Entry entry;
    IndexKey stop_key;
    // Walking the tree: the nodes from the root to the current item's, in collector memory.
    cl_object *path;
    std::size_t depth;
    std::size_t capacity;
};

namespace {

void push(Cursor &cursor, cl_object node) {
    if (cursor.depth == cursor.capacity) {
        std::size_t capacity = cursor.capacity == 0 ? 32 : 2 * cursor.capacity;
        auto *path = static_cast<cl_object *>(ecl_alloc(capacity * sizeof(cl_object)));
        for (std::size_t i = 0; i < cursor.depth; ++i) path[i] = cursor.path[i];
        cursor.path = path;
        cursor.capacity = capacity;
    }
    cursor.path[cursor.depth++] = node;
}

cl_object top(const Cursor &cursor) {
    return cursor.path[cursor.depth - 1];
}

// Down from node to the end of its subtree: the smallest node, or the largest.
void descend_to_end(Cursor &cursor, cl_object node, bool largest) {
    while (!Null(node)) {
        push(cursor, node);
        node = largest ? get_r(node) : get_l(node);
    }
}

// The depth at which the path's nearest ancestor lies whose subtree on the near side holds
// the current node (its successor when ascending); 0 if there is none.
std::size_t ancestor_depth(const Cursor &cursor, bool ascending) {
    std::size_t i = cursor.depth - 1;
    while (i > 0) {
        cl_object parent = cursor.path[i - 1];
        bool came_from_far_side = (ascending ? get_r(parent) : get_l(parent)) == cursor.path[i];
        if (!came_from_far_side) return i;
        --i;
    }
    return 0;
}

// The node next to the current one in key order (ascending, or descending), or NIL.
cl_object neighbour_node(const Cursor &cursor, bool ascending) {
    cl_object node = top(cursor);
    cl_object side = ascending ? get_r(node) : get_l(node);
    if (!Null(side)) {
        while (!Null(ascending ? get_l(side) : get_r(side)))
            side = ascending ? get_l(side) : get_r(side);
        return side;
    }
    std::size_t depth = ancestor_depth(cursor, ascending);
    return depth == 0 ? ECL_NIL : cursor.path[depth - 1];
}

void move_to_neighbour(Cursor &cursor, bool ascending) {
    cl_object node = top(cursor);
    cl_object side = ascending ? get_r(node) : get_l(node);
    if (!Null(side))
        descend_to_end(cursor, side, !ascending);
    else
        cursor.depth = ancestor_depth(cursor, ascending);
}

// Whether an item lies before the bound in the cursor's direction. Comparing may run user
// code, so the guard checks after each comparison.
bool before_stop(const Cursor &cursor, const ChangeGuard &guard, KeyIndex::Entry entry,
                 cl_object node) {
    if (cursor.stop == OBJNULL) return true;
    if (cursor.index != nullptr) {
        int order = compare_keys(cursor.index->kind(), entry.key(), cursor.stop_key);
        return cursor.descending ? order > 0 : order < 0;
    }
    int where = position(guard, cursor.stop, node);
    return cursor.descending ? where < 0 : where > 0;
}

// Places a cursor on a set read through its index.
void start_indexed(Cursor &cursor, const CursorStart &start) {
    const KeyIndex &index = *cursor.index;
    if (index.size() == 0) return;
    KeyKind kind = index.kind();
    if (start.stop != OBJNULL) cursor.stop_key = index_key(kind, key_of(start.stop));
    if (start.from == OBJNULL) {
        cursor.entry = start.descending ? index.last() : index.first();
        cursor.after = start.descending;
    } else {
        KeyIndex::Neighbours near = index.neighbours(index_key(kind, key_of(start.from)));
        if (near.match) {
            cursor.entry = near.match;
            cursor.after = start.descending;
        } else if (near.above) {
            cursor.entry = near.above;
            cursor.after = false;
        } else {
            cursor.entry = near.below;
            cursor.after = true;
        }
    }
    cursor.has_current = static_cast<bool>(cursor.entry);
}

// Places a cursor on a set by walking its tree: to an end, or along the search of a lookup of
// the first key, whose last node is a neighbour of the key if it is not equal to it.
void start_walking(Cursor &cursor, const CursorStart &start, const ChangeGuard &guard) {
    cl_object root = guard.cells().root();
    if (Null(root)) return;
    cursor.has_current = true;
    if (start.from == OBJNULL) {
        descend_to_end(cursor, root, start.descending);
        cursor.after = start.descending;
        return;
    }
    for (cl_object node = root;;) {
        push(cursor, node);
        int where = position(guard, start.from, node);
        if (where == 0) {
            cursor.after = start.descending;
            return;
        }
        cl_object next = where < 0 ? get_l(node) : get_r(node);
        if (Null(next)) {
            cursor.after = where > 0;
            return;
        }
        node = next;
    }
}

}  // namespace

cl_object make_cursor(cl_object set, const CursorStart &start) {
    const SetCells cells = SetCells::of(set);
    auto *cursor = static_cast<Cursor *>(ecl_alloc(sizeof(Cursor)));
    *cursor = Cursor{set,   cells.changes(), start.stop, start.descending,
                     false, false,           nullptr,    {},
                     {},    nullptr,         0,          0};
    Bounds bounds;
    bounds.lower = start.from;
    bounds.upper = start.stop;
    cursor->index = index_for(cells, bounds);
    if (cursor->index != nullptr)
        start_indexed(*cursor, start);
    else
        start_walking(*cursor, start, ChangeGuard(set, cells));
    return ecl_make_foreign_data(VV[kSlotCursorTag], sizeof(Cursor), cursor);
}

Cursor *cursor_in(cl_object object) {
    if (ecl_t_of(object) != t_foreign || object->foreign.tag != VV[kSlotCursorTag]) return nullptr;
    return reinterpret_cast<Cursor *>(object->foreign.data);
}

Found step(Cursor &cursor, bool forward) {
    const SetCells cells = SetCells::of(cursor.set);
    const ChangeGuard guard(cursor.set, cells);
    if (cells.changes() != cursor.changes) signal_set_changed(cursor.set);
    if (!cursor.has_current) return Found{};
    bool ascending = forward != cursor.descending;
    bool passes_current = cursor.after != ascending;
    if (cursor.index != nullptr) {
        KeyIndex::Entry next = passes_current ? cursor.entry
                               : ascending    ? KeyIndex::next(cursor.entry)
                                              : KeyIndex::previous(cursor.entry);
        if (!next || (forward && !before_stop(cursor, guard, next, ECL_NIL))) return Found{};
        cursor.entry = next;
        cursor.after = ascending;
        return Found{next.item(), true};
    }
    cl_object next = passes_current ? top(cursor) : neighbour_node(cursor, ascending);
    if (Null(next) || (forward && !before_stop(cursor, guard, KeyIndex::Entry(), next)))
        return Found{};
    if (!passes_current) move_to_neighbour(cursor, ascending);
    cursor.after = ascending;
    return Found{get_k(next), true};
}

KeyKind indexed_kind(const Cursor &cursor) {
    return cursor.index != nullptr ? cursor.index->kind() : KeyKind::kNone;
}

IndexKey current_key(const Cursor &cursor) {
    return cursor.entry.key();
}

}  // namespace tree01::reader
