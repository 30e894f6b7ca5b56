// The model's tree operations, recursive as the textbook writes them. Keys are ordered by the
// runtime's own C functions for < and = on reals and string< and string= on strings, never
// through their symbols, so that replacing those functions does not move the model.
#include "tests/trees/reference_set.h"

namespace tree01::test {

KeyClass class_of_key(cl_object key) {
    if (ECL_STRINGP(key)) return KeyClass::kString;
    // The NaN test comes second, so it sees only reals. A NaN is neither less than, equal to nor
    // greater than any number, so it has no place in a total order and falls through to kOther.
    if (ecl_realp(key) && !ecl_float_nan_p(key)) return KeyClass::kReal;
    return KeyClass::kOther;
}

void ReferenceSet::clear() {
    // The free list must be emptied together with used_: a slot left on it would be handed out a
    // second time once used_ counts up to it again. Old node contents can stay, because new_node
    // overwrites the whole slot.
    free_ = kNone;
    used_ = 0;
    root_ = kNone;
    count_ = 0;
    class_ = KeyClass::kNone;
    valid_ = true;
}

bool ReferenceSet::orders(cl_object key) const {
    KeyClass kind = class_of_key(key);
    if (kind == KeyClass::kOther) return false;
    // An empty model accepts either class, since the first insert decides which one it holds.
    return class_ == KeyClass::kNone || kind == class_;
}

// Negative, zero or positive as a sorts before, with or after b. string< answers NIL or the index
// of the first mismatch, so a result of 0, as for "a" and "b", still means less; hence the test
// for Null and not for zero.
int ReferenceSet::compare(cl_object a, cl_object b) const {
    if (class_ == KeyClass::kString) {
        if (!Null(cl_stringE(2, a, b))) return 0;
        return Null(cl_stringL(2, a, b)) ? 1 : -1;
    }
    return ecl_number_compare(a, b);
}

// Reuses the slot freed last, with left serving as the link of the free list, before taking a
// fresh one. There is no bounds check here: insert_below and copy_of make sure of room before they
// call.
int ReferenceSet::new_node(cl_object item) {
    int n;
    if (free_ != kNone) {
        n = free_;
        free_ = nodes_[n].left;
    } else {
        n = used_++;
    }
    nodes_[n] = Node{item, kNone, kNone};
    return n;
}

// The first key fixes the class, and compare has no case for a mixed pair, so orders() has to hold
// for the key beforehand. False also comes back when the arena is full; valid() tells that apart
// from a duplicate.
bool ReferenceSet::insert(cl_object item) {
    if (class_ == KeyClass::kNone) class_ = class_of_key(item_key(item));
    bool added = false;
    root_ = insert_below(root_, item, &added);
    return added;
}

int ReferenceSet::insert_below(int p, cl_object item, bool *added) {
    if (p == kNone) {
        if (used_ == kCapacity && free_ == kNone) {
            // More items than the arena holds: stop modelling rather than guess.
            valid_ = false;
            return p;
        }
        *added = true;
        ++count_;
        return new_node(item);
    }
    // Each level stores back the subtree root it gets from below, so the new node is linked by the
    // very assignment that descended to the empty place.
    int order = compare(item_key(item), item_key(nodes_[p].item));
    if (order == 0) return p;
    if (order < 0)
        nodes_[p].left = insert_below(nodes_[p].left, item, added);
    else
        nodes_[p].right = insert_below(nodes_[p].right, item, added);
    return p;
}

cl_object ReferenceSet::lookup(cl_object key) const {
    if (class_ == KeyClass::kNone) return OBJNULL;
    for (int p = root_; p != kNone;) {
        int order = compare(key, item_key(nodes_[p].item));
        if (order == 0) return nodes_[p].item;
        p = order < 0 ? nodes_[p].left : nodes_[p].right;
    }
    return OBJNULL;
}

cl_object ReferenceSet::remove(cl_object key) {
    if (class_ == KeyClass::kNone) return OBJNULL;
    cl_object removed = OBJNULL;
    root_ = remove_below(root_, key, &removed);
    // An emptied model forgets its class, so a set that held numbers can take strings next.
    if (count_ == 0) class_ = KeyClass::kNone;
    return removed;
}

// Returns the root of the subtree after the removal, which the caller must store. An absent key
// leaves the links and *removed as they were.
int ReferenceSet::remove_below(int p, cl_object key, cl_object *removed) {
    if (p == kNone) return p;
    Node &here = nodes_[p];
    int order = compare(key, item_key(here.item));
    if (order < 0) {
        here.left = remove_below(here.left, key, removed);
        return p;
    }
    if (order > 0) {
        here.right = remove_below(here.right, key, removed);
        return p;
    }
    if (here.left == kNone || here.right == kNone) {
        *removed = here.item;
        // The child is read before left is overwritten with the free list link; the other order
        // would lose a left subtree.
        int child = here.left == kNone ? here.right : here.left;
        here.left = free_;
        free_ = p;
        --count_;
        return child;
    }
    // With 5 at the root, 3 on its left and 8 on its right, removing 5 finds 3 as predecessor,
    // puts 3 in the root and 5 in the left node, then frees that left node.
    int predecessor = here.left;
    while (nodes_[predecessor].right != kNone) predecessor = nodes_[predecessor].right;
    cl_object item = here.item;
    here.item = nodes_[predecessor].item;
    nodes_[predecessor].item = item;
    // After the trade the key sits at the right end of the left subtree. All other keys there are
    // smaller, so the search turns right each time and ends at a node without a right child, which
    // the branch above unlinks.
    here.left = remove_below(here.left, key, removed);
    return p;
}

cl_object ReferenceSet::minimum() const {
    if (root_ == kNone) return OBJNULL;
    int p = root_;
    while (nodes_[p].left != kNone) p = nodes_[p].left;
    return nodes_[p].item;
}

void ReferenceSet::adopt(cl_object module_root, cl_object item_count) {
    clear();
    if (Null(module_root)) {
        valid_ = Null(module_root) && item_count == ecl_make_fixnum(0);
        return;
    }
    // The class comes from the root's key; copy_of checks every other key against it.
    cl_object root_key =
        ECL_IMMEDIATE(module_root) || module_root->d.t != t_vector || module_root->vector.dim != 3
            ? ECL_NIL
            : item_key(module_root->vector.self.t[0]);
    class_ = class_of_key(root_key);
    bool ok = class_ != KeyClass::kOther;
    if (ok) root_ = copy_of(module_root, OBJNULL, OBJNULL, &ok);
    // Fixnums are immediate values, so comparing the count with == is enough.
    valid_ = ok && item_count == ecl_make_fixnum(count_);
    if (!valid_) {
        // The partial copy is dropped first, because clear() sets valid_ back to true.
        clear();
        valid_ = false;
    }
}

// Copies the module's subtree, whose keys must lie strictly between low and high (OBJNULL:
// unbounded), and all be of class_.
int ReferenceSet::copy_of(cl_object module_node, cl_object low, cl_object high, bool *ok) {
    // Once ok is false the remaining calls return at once, so nothing below or beside a bad node
    // is read.
    if (!*ok || Null(module_node)) return kNone;
    if (ECL_IMMEDIATE(module_node) || module_node->d.t != t_vector ||
        module_node->vector.dim != 3 || used_ == kCapacity) {
        *ok = false;
        return kNone;
    }
    cl_object item = module_node->vector.self.t[0];
    cl_object key = item_key(item);
    // The class is checked before compare, which needs two keys of class_. With root 5 and left
    // child 3, a 6 to the right of 3 must lie between 3 and 5 and is refused, although it is
    // larger than its parent.
    if (class_of_key(key) != class_ || (low != OBJNULL && compare(low, key) >= 0) ||
        (high != OBJNULL && compare(key, high) >= 0)) {
        *ok = false;
        return kNone;
    }
    int n = new_node(item);
    ++count_;
    int left = copy_of(module_node->vector.self.t[1], low, key, ok);
    int right = copy_of(module_node->vector.self.t[2], key, high, ok);
    nodes_[n].left = left;
    nodes_[n].right = right;
    return n;
}

}  // namespace tree01::test
