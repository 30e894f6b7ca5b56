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

namespace tree01::reader {

namespace {

// Signals an error once the set has changed since the guard was made.
class ChangeGuard {
  public:
    explicit ChangeGuard(const SetCells &set) : set_(set), changes_(set.changes()) {}
    void check() const {
        if (ecl_unlikely(set_.changes() != changes_))
            FEerror("The set was changed while it was being read in order.", 0);
    }

  private:
    SetCells set_;
    cl_object changes_;
};

// Where x stands against a stored item, as the set's walks find out: 0 equal, -1 below,
// 1 above. Each comparison may run user code, so the guard checks after each.
int position(const ChangeGuard &guard, cl_object x, cl_object node) {
    bool same = !Null(op_equal(x, get_k(node)));
    guard.check();
    if (same) return 0;
    bool below = !Null(op_less(x, get_k(node)));
    guard.check();
    return below ? -1 : 1;
}

// The set's index, if a read with these bounds may be answered from it.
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
void visit_walking(const SetCells &set, const ChangeGuard &guard, const Bounds &bounds,
                   ItemVisitor visit, void *context) {
    NodeStack<std::uint8_t> pending;
    cl_object node = set.root();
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

void visit_items(const SetCells &set, const Bounds &bounds, ItemVisitor visit, void *context) {
    const ChangeGuard guard(set);
    if (const KeyIndex *index = index_for(set, bounds))
        visit_indexed(*index, guard, bounds, visit, context);
    else
        visit_walking(set, guard, bounds, visit, context);
}

namespace {

Found of_entry(KeyIndex::Entry entry) {
    return entry ? Found{entry.item(), true} : Found{};
}

// The search of a lookup, remembering the last item it passed on the side given: going left
// for the ceiling (the item is above the key), right for the floor.
Found walk_to_neighbour(const SetCells &set, cl_object key, bool ceiling) {
    const ChangeGuard guard(set);
    Found best;
    for (cl_object node = set.root(); !Null(node);) {
        int where = position(guard, key, node);
        if (where == 0) return Found{get_k(node), true};
        if ((where < 0) == ceiling) best = Found{get_k(node), true};
        node = where < 0 ? get_l(node) : get_r(node);
    }
    return best;
}

Found neighbour(const SetCells &set, cl_object key, bool ceiling) {
    Bounds bounds;
    bounds.lower = key;
    if (const KeyIndex *index = index_for(set, bounds)) {
        if (index->size() == 0) return Found{};
        KeyIndex::Neighbours near = index->neighbours(index_key(index->kind(), key_of(key)));
        if (near.match) return of_entry(near.match);
        return of_entry(ceiling ? near.above : near.below);
    }
    return walk_to_neighbour(set, key, ceiling);
}

}  // namespace

Found ceiling_item(const SetCells &set, cl_object key) {
    return neighbour(set, key, true);
}

Found floor_item(const SetCells &set, cl_object key) {
    return neighbour(set, key, false);
}

Found maximum_item(const SetCells &set) {
    if (const KeyIndex *index = index_for(set, Bounds{})) return of_entry(index->last());
    cl_object node = set.root();
    if (Null(node)) return Found{};
    while (!Null(get_r(node))) node = get_r(node);
    return Found{get_k(node), true};
}

}  // namespace tree01::reader
