// See set_algebra.h. Each pass reads both sets through cursors (cursor.h).
#include "set_reader/set_algebra.h"

#include "compare/compare.h"
#include "ordered_set/node.h"
#include "ordered_set/set_index.h"
#include "ordered_set/tree_edits.h"
#include "set_reader/cursor.h"
#include "set_reader/new_sets.h"

namespace tree01::reader {

namespace {

// The kind of every key of a set, kNone when it is empty, kOther when the keys are of no one
// kind the index orders. Read off the index where the set trusts one, else off the tree.
KeyKind kind_of_keys(cl_object set, const Cursor &cursor) {
    // A set whose index is in use answers at once. Otherwise kNone sends the search on to the
    // tree, which is also the path an empty set takes, ending in kNone again.
    KeyKind indexed = indexed_kind(cursor);
    if (indexed != KeyKind::kNone) return indexed;
    KeyKind kind = KeyKind::kNone;
    walk_in_order(SetCells::of(set).root(), [&kind](cl_object node, cl_object) {
        KeyKind here = kind_of_key(key_of(get_k(node)));
        // The first key fixes the kind and a later one of another kind turns it into kOther: the
        // keys 1, 2, "a" give reals, reals, kOther. Nothing turns kOther back, so returning false
        // here loses nothing.
        if (here == KeyKind::kOther || (kind != KeyKind::kNone && here != kind)) {
            kind = KeyKind::kOther;
            return false;
        }
        kind = here;
        return true;
    });
    return kind;
}

// One pass over two sets in ascending order.
class Merge {
  public:
    Merge(cl_object first, cl_object second)
        : first_set_(first),
          second_set_(second),
          first_(*cursor_in(make_cursor(first, CursorStart{}))),
          second_(*cursor_in(make_cursor(second, CursorStart{}))) {
        KeyKind a = kind_of_keys(first, first_), b = kind_of_keys(second, second_);
        // An empty set has no say: an empty first set beside one of strings gives strings. With
        // both empty the kind stays kNone, which does no harm because order() is then not called.
        kind_ = a == KeyKind::kNone ? b : a;
        // Two sets of mixed keys also satisfy a == b, so kOther has to be ruled out separately.
        bool one_kind =
            (a == KeyKind::kNone || b == KeyKind::kNone || a == b) && kind_ != KeyKind::kOther;
        by_index_order_ = one_kind && (kind_ == KeyKind::kNone || comparisons_are_builtin(kind_));
        // Both current items are loaded here, so first_left() and second_left() can be asked
        // before any call to next_first() or next_second().
        x_ = advance(first_);
        y_ = advance(second_);
    }

    bool first_left() const { return x_.found; }
    bool second_left() const { return y_.found; }
    cl_object first_item() const { return x_.item; }
    cl_object second_item() const { return y_.item; }
    void next_first() { x_ = advance(first_); }
    void next_second() { y_ = advance(second_); }

    // The order of the current items: 0 equal keys, -1 the first's below, 1 above.
    int order() const {
        // Both current items must exist here, so callers test first_left() and second_left()
        // beforehand. They look only at the sign of the result.
        if (by_index_order_)
            return compare_keys(kind_, index_key(kind_, key_of(x_.item)),
                                index_key(kind_, key_of(y_.item)));
        bool same = !Null(op_equal(x_.item, y_.item));
        check_both();
        if (same) return 0;
        bool below = !Null(op_less(x_.item, y_.item));
        check_both();
        return below ? -1 : 1;
    }

  private:
    static Found advance(Cursor &cursor) { return step(cursor, true); }
    void check_both() const {
        ChangeGuard(first_set_, SetCells::of(first_set_)).check();
        ChangeGuard(second_set_, SetCells::of(second_set_)).check();
    }

    cl_object first_set_, second_set_;
    Cursor &first_, &second_;
    KeyKind kind_ = KeyKind::kNone;
    bool by_index_order_ = false;
    // The current item of each set, read ahead of use. The end of a set shows in found, not in
    // item, which is NIL when there is none.
    Found x_, y_;
};

}  // namespace

cl_object combine(cl_object first, cl_object second, Combination combination) {
    ItemVector items;
    Merge merge(first, second);
    // From {1, 3, 5} and {3, 4} a union takes 1, 3, 4, 5, an intersection 3, and a difference 1,
    // 5.
    bool keeps_first_only = combination != Combination::kIntersection;
    bool keeps_second_only = combination == Combination::kUnion;
    while (merge.first_left() && merge.second_left()) {
        int order = merge.order();
        if (order == 0) {
            if (combination != Combination::kDifference) items.push(merge.first_item());
            merge.next_first();
            merge.next_second();
        } else if (order < 0) {
            if (keeps_first_only) items.push(merge.first_item());
            merge.next_first();
        } else {
            if (keeps_second_only) items.push(merge.second_item());
            merge.next_second();
        }
    }
    // At most one set still has items here, and they lie above all those already taken, so
    // appending them keeps the result ascending. In the example a union or a difference picks up 5
    // here.
    for (; keeps_first_only && merge.first_left(); merge.next_first())
        items.push(merge.first_item());
    for (; keeps_second_only && merge.second_left(); merge.next_second())
        items.push(merge.second_item());
    return new_set_of(items);
}

bool is_subset(cl_object first, cl_object second) {
    Merge merge(first, second);
    while (merge.first_left()) {
        if (!merge.second_left()) return false;
        int order = merge.order();
        // The second set's remaining items are all above this one, so it cannot turn up later.
        // When the order is above 0 only the second set moves on: {2} against {1, 2, 3} skips 1,
        // matches 2 and ends true.
        if (order < 0) return false;
        if (order == 0) merge.next_first();
        merge.next_second();
    }
    return true;
}

bool are_equal(cl_object first, cl_object second) {
    Merge merge(first, second);
    while (merge.first_left() && merge.second_left()) {
        if (merge.order() != 0) return false;
        merge.next_first();
        merge.next_second();
    }
    // Equal only if both ran out together: {1, 2} against {1, 2, 3} leaves the second with 3 and
    // gives false, while two empty sets give true.
    return merge.first_left() == merge.second_left();
}

cl_object copy_of(cl_object set) {
    ItemVector items;
    Cursor &cursor = *cursor_in(make_cursor(set, CursorStart{}));
    for (Found item = step(cursor, true); item.found; item = step(cursor, true))
        items.push(item.item);
    return new_set_of(items);
}

}  // namespace tree01::reader
