// See new_sets.h.
#include "set_reader/new_sets.h"

#include "base/constants_vector.h"
#include "compare/compare.h"
#include "ordered_set/key_order.h"
#include "ordered_set/node.h"
#include "ordered_set/set_cells.h"
#include "ordered_set/set_index.h"
#include "ordered_set/tree_edits.h"
#include "ordered_set/tree_install.h"
#include "set_reader/constants.h"

namespace tree01::reader {

void ItemVector::push(cl_object item) {
    if (size == capacity) {
        std::size_t grown = capacity == 0 ? 64 : 2 * capacity;
        auto *fresh = static_cast<cl_object *>(ecl_alloc(grown * sizeof(cl_object)));
        for (std::size_t i = 0; i < size; ++i) fresh[i] = items[i];
        items = fresh;
        capacity = grown;
    }
    items[size++] = item;
}

void learn_set_maker(cl_object tree01_function) {
    VV[kSlotSetMaker] = tree01_function;
}

namespace {

// Whether inserting the items could not be told from building their tree at once.
bool builds_unobserved(const ItemVector &items) {
    if (items.size == 0) return true;
    KeyKind kind = kind_of_key(key_of(items.items[0]));
    if (kind == KeyKind::kOther || !comparisons_are_builtin(kind)) return false;
    IndexKey previous = index_key(kind, key_of(items.items[0]));
    for (std::size_t i = 1; i < items.size; ++i) {
        cl_object key = key_of(items.items[i]);
        if (kind_of_key(key) != kind) return false;
        IndexKey here = index_key(kind, key);
        if (compare_keys(kind, previous, here) >= 0) return false;
        previous = here;
    }
    return true;
}

// The middle of the items [low, high), the later of two.
std::size_t middle(std::size_t low, std::size_t high) {
    return low + (high - low) / 2;
}

// The tree of the items [low, high). Its depth is the logarithm of their number, and the
// nodes made so far stay reachable from this frame's locals while more are made.
cl_object balanced_tree(const ItemVector &items, std::size_t low, std::size_t high) {
    if (low >= high) return ECL_NIL;
    std::size_t mid = middle(low, high);
    cl_object node = make_node(items.items[mid]);
    link_child(node, Side::kLeft, balanced_tree(items, low, mid));
    link_child(node, Side::kRight, balanced_tree(items, mid + 1, high));
    return node;
}

void insert_middle_first(cl_object set, const ItemVector &items, std::size_t low,
                         std::size_t high) {
    if (low >= high) return;
    std::size_t mid = middle(low, high);
    cl_funcall(3, set, VV[kSlotInsert], items.items[mid]);
    insert_middle_first(set, items, low, mid);
    insert_middle_first(set, items, mid + 1, high);
}

}  // namespace

cl_object new_set_of(const ItemVector &items) {
    cl_object set = cl_funcall(1, VV[kSlotSetMaker]);
    if (!builds_unobserved(items)) {
        insert_middle_first(set, items, 0, items.size);
        return set;
    }
    if (items.size == 0) return set;
    cl_object root = balanced_tree(items, 0, items.size);
    install_tree(set, root, ecl_make_unsigned_integer(items.size), items.size);
    // The set's first message builds its key index from the tree once as many operations
    // have passed as would make it due; one lookup here, which cannot be observed either,
    // lets the new set answer reads through it straight away.
    cl_funcall(3, set, VV[kSlotLookup], items.items[0]);
    return set;
}

}  // namespace tree01::reader
