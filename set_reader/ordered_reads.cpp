// See ordered_reads.h. The index answers a read when the set's own walks would trust it
// (index_cell.h) and every bound's key is of the index's kind; the plain walks here then give
// the same items, since the comparisons they would make are pure.
#include "set_reader/ordered_reads.h"

#include <cstdint>
#include <initializer_list>

#include "compare/compare.h"
#include "ordered_set/index_cell.h"
#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"
#include "ordered_set/set_index.h"
#include "ordered_set/tree_edits.h"

namespace tree01::reader {

int position(const ChangeGuard &guard, cl_object x, cl_object node) {
    bool same = !Null(op_equal(x, get_k(node)));
    guard.check();
    if (same) return 0;
    bool below = !Null(op_less(x, get_k(node)));
    guard.check();
    return below ? -1 : 1;
}

KeyIndex *index_for(const SetCells &set, const Bounds &bounds) {
    KeyIndex *index = index_in(set.index());
    if (index == nullptr || !index_may_be_trusted(*index, set.item_count())) return nullptr;
    // An index that leaves a NaN's subtree out (KeyIndex::wall) does not hold every item.
    if (index->wall() != nullptr) return nullptr;
    if (index->size() == 0) return index;
    bool bounded = bounds.lower != OBJNULL || bounds.upper != OBJNULL;
    if (bounded && !comparisons_are_builtin(index->kind())) return nullptr;
    for (cl_object bound : {bounds.lower, bounds.upper})
        if (bound != OBJNULL && kind_of_key(key_of(bound)) != index->kind()) return nullptr;
    return index;
}

namespace {

bool within_upper(const KeyIndex &index, const Bounds &bounds, const IndexKey &upper,
                  KeyIndex::Entry entry) {
    if (bounds.upper == OBJNULL) return true;
    int order = compare_keys(index.kind(), entry.key(), upper);
    return order < 0 || (order == 0 && !bounds.upper_exclusive);
}

void visit_indexed(const KeyIndex &index, const ChangeGuard &guard, const Bounds &bounds,
                   ItemVisitor visit, void *context) {
    if (index.size() == 0) return;
    KeyKind kind = index.kind();
    IndexKey upper{};
    if (bounds.upper != OBJNULL) upper = index_key(kind, key_of(bounds.upper));
    KeyIndex::Entry entry = index.first();
    if (bounds.lower != OBJNULL) {
        KeyIndex::Neighbours near = index.neighbours(index_key(kind, key_of(bounds.lower)));
        entry = !near.match              ? near.above
                : bounds.lower_exclusive ? KeyIndex::next(near.match)
                                         : near.match;
    }
    for (; entry && within_upper(index, bounds, upper, entry); entry = KeyIndex::next(entry)) {
        visit(context, entry.item());
        guard.check();
    }
}

// What the walk found at a node on its way down.
enum WalkMark : std::uint8_t {
    kVisit = 1,    // the node's item is within the bounds
    kGoRight = 2,  // items within the bounds may lie in its right subtree
};

// An in-order walk that leaves out the subtrees wholly outside the bounds. Each node is
// compared with the bounds once, on the way down, before anything below it is read.
void visit_walking(const ChangeGuard &guard, const Bounds &bounds, ItemVisitor visit,
                   void *context) {
    NodeStack<std::uint8_t> pending;
    cl_object node = guard.cells().root();
    for (;;) {
        while (!Null(node)) {
            int lower = bounds.lower == OBJNULL ? -1 : position(guard, bounds.lower, node);
            int upper = bounds.upper == OBJNULL ? 1 : position(guard, bounds.upper, node);
            bool in = (lower < 0 || (lower == 0 && !bounds.lower_exclusive)) &&
                      (upper > 0 || (upper == 0 && !bounds.upper_exclusive));
            pending.push(node,
                         static_cast<std::uint8_t>((in ? kVisit : 0) | (upper > 0 ? kGoRight : 0)));
            node = lower < 0 ? get_l(node) : ECL_NIL;
        }
        if (pending.empty()) return;
        node = pending.top_node();
        std::uint8_t mark = pending.top_mark();
        pending.pop();
        if (mark & kVisit) {
            visit(context, get_k(node));
            guard.check();
        }
        node = mark & kGoRight ? get_r(node) : ECL_NIL;
    }
}

}  // namespace

void visit_items(cl_object set, const Bounds &bounds, ItemVisitor visit, void *context) {
    const SetCells cells = SetCells::of(set);
    const ChangeGuard guard(set, cells);
    if (const KeyIndex *index = index_for(cells, bounds))
        visit_indexed(*index, guard, bounds, visit, context);
    else
        visit_walking(guard, bounds, visit, context);
}

namespace {

Found of_entry(KeyIndex::Entry entry) {
    return entry ? Found{entry.item(), true} : Found{};
}

Found of_node(cl_object node) {
    return Found{get_k(node), true};
}

// Which neighbour of a key a read asks for.
enum class Neighbour { kCeiling, kFloor, kHigher, kLower };

bool looks_above(Neighbour which) {
    return which == Neighbour::kCeiling || which == Neighbour::kHigher;
}

// The end of a subtree: its smallest node, or with `largest` its largest.
cl_object end_of(cl_object node, bool largest) {
    for (cl_object next = largest ? get_r(node) : get_l(node); !Null(next);
         next = largest ? get_r(node) : get_l(node))
        node = next;
    return node;
}

// The search of a lookup, remembering the last node it passed on the side asked for: going
// left for a neighbour above the key (the node is above it), right for one below. A node
// equal to the key is the answer for the ceiling and the floor; the strict neighbours are then
// the nearest end of its subtree on their side, or that last node.
Found walk_to_neighbour(const ChangeGuard &guard, cl_object key, Neighbour which) {
    bool above = looks_above(which);
    Found best;
    for (cl_object node = guard.cells().root(); !Null(node);) {
        int where = position(guard, key, node);
        if (where == 0) {
            if (which == Neighbour::kCeiling || which == Neighbour::kFloor) return of_node(node);
            cl_object side = above ? get_r(node) : get_l(node);
            return Null(side) ? best : of_node(end_of(side, !above));
        }
        if ((where < 0) == above) best = of_node(node);
        node = where < 0 ? get_l(node) : get_r(node);
    }
    return best;
}

Found neighbour(cl_object set, cl_object key, Neighbour which) {
    const SetCells cells = SetCells::of(set);
    Bounds bounds;
    bounds.lower = key;
    if (const KeyIndex *index = index_for(cells, bounds)) {
        if (index->size() == 0) return Found{};
        KeyIndex::Neighbours near = index->neighbours(index_key(index->kind(), key_of(key)));
        switch (which) {
            case Neighbour::kCeiling:
                return of_entry(near.match ? near.match : near.above);
            case Neighbour::kFloor:
                return of_entry(near.match ? near.match : near.below);
            case Neighbour::kHigher:
                return of_entry(near.above);
            case Neighbour::kLower:
                return of_entry(near.below);
        }
    }
    return walk_to_neighbour(ChangeGuard(set, cells), key, which);
}

Found end_item(cl_object set, bool largest) {
    const SetCells cells = SetCells::of(set);
    if (const KeyIndex *index = index_for(cells, Bounds{}))
        return of_entry(largest ? index->last() : index->first());
    cl_object root = cells.root();
    return Null(root) ? Found{} : of_node(end_of(root, largest));
}

std::size_t nodes_in(cl_object subtree) {
    std::size_t nodes = 0;
    walk_in_order(subtree, [&nodes](cl_object, cl_object) {
        ++nodes;
        return true;
    });
    return nodes;
}

}  // namespace

Found ceiling_item(cl_object set, cl_object key) {
    return neighbour(set, key, Neighbour::kCeiling);
}

Found floor_item(cl_object set, cl_object key) {
    return neighbour(set, key, Neighbour::kFloor);
}

Found higher_item(cl_object set, cl_object key) {
    return neighbour(set, key, Neighbour::kHigher);
}

Found lower_item(cl_object set, cl_object key) {
    return neighbour(set, key, Neighbour::kLower);
}

Found minimum_item(cl_object set) {
    return end_item(set, false);
}

Found maximum_item(cl_object set) {
    return end_item(set, true);
}

Found item_at_rank(cl_object set, std::size_t rank) {
    const SetCells cells = SetCells::of(set);
    if (const KeyIndex *index = index_for(cells, Bounds{})) return of_entry(index->at_rank(rank));
    Found found;
    std::size_t passed = 0;
    walk_in_order(cells.root(), [&](cl_object node, cl_object) {
        if (passed++ < rank) return true;
        found = of_node(node);
        return false;
    });
    return found;
}

// Without the index, the items below key are those left of the lookup's path: each node it
// leaves to the right, with its left subtree, and the left subtree of a node equal to key.
Rank rank_of(cl_object set, cl_object key) {
    const SetCells cells = SetCells::of(set);
    Bounds bounds;
    bounds.lower = key;
    if (const KeyIndex *index = index_for(cells, bounds)) {
        if (index->size() == 0) return Rank{};
        IndexKey sought = index_key(index->kind(), key_of(key));
        return Rank{index->rank(sought), static_cast<bool>(index->find(sought))};
    }
    const ChangeGuard guard(set, cells);
    Rank rank;
    for (cl_object node = cells.root(); !Null(node);) {
        int where = position(guard, key, node);
        if (where == 0) {
            rank.below += nodes_in(get_l(node));
            rank.found = true;
            return rank;
        }
        if (where > 0) rank.below += nodes_in(get_l(node)) + 1;
        node = where < 0 ? get_l(node) : get_r(node);
    }
    return rank;
}

}  // namespace tree01::reader
