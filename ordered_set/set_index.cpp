// The life of a set's key index, kept in the set's fourth cell: either the index (wrapped in
// a foreign-data object) or, while the set has none, a countdown of operations until one is
// built from the tree.
#include "ordered_set/set_index.h"

#include "base/runtime_symbols.h"
#include "compare/compare.h"
#include "ordered_set/index_cell.h"
#include "ordered_set/node.h"
#include "ordered_set/tree_edits.h"

namespace tree01 {

namespace {

// Small trees are walked; the index starts to pay off beyond a few dozen items.
constexpr cl_fixnum kOperationsBeforeFirstIndex = 32;

template <typename Entry>
bool is_runtime_function(int symbol, Entry *entry) {
    return tree01::is_runtime_function(standard_function(symbol), entry);
}

// Builds an index from the tree by an in-order walk that checks, on the way, that every key
// is of one kind and that the keys strictly ascend. Returns null if they do not.
KeyIndex *index_from_tree(cl_object root) {
    KeyIndex *index = KeyIndex::make();
    IndexKey previous{};
    bool first = true;
    bool ordered = walk_in_order(root, [&](cl_object node, cl_object parent) {
        cl_object key = key_of(get_k(node));
        KeyKind kind = kind_of_key(key);
        if (kind == KeyKind::kOther || (!first && kind != index->kind())) return false;
        index->set_kind(kind);
        IndexKey here = index_key(kind, key);
        if (!first && compare_keys(kind, previous, here) >= 0) return false;
        index->insert(here, node, parent);
        previous = here;
        first = false;
        return true;
    });
    return ordered ? index : nullptr;
}

}  // namespace

cl_object initial_index_cell() {
    return ecl_make_fixnum(kOperationsBeforeFirstIndex);
}

bool comparisons_are_builtin(KeyKind kind) {
    switch (kind) {
        case KeyKind::kString:
            return is_runtime_function(kSymStringEqual, cl_stringE) &&
                   is_runtime_function(kSymStringLess, cl_stringL);
        case KeyKind::kFixnum:
            return is_runtime_function(kSymEqual, cl_E) && is_runtime_function(kSymLess, cl_L);
        default:
            return false;
    }
}

bool index_serves(const KeyIndex &index, cl_object x) {
    KeyKind kind = kind_of_key(key_of(x));
    if (kind == KeyKind::kOther) return false;
    if (index.size() == 0) return comparisons_are_builtin(kind);
    return kind == index.kind() && comparisons_are_builtin(kind);
}

// Tests build the module a second time with the index switched off, to compare the two.
#ifdef TREE01_PLAIN_WALKS
constexpr bool kIndexEnabled = false;
#else
constexpr bool kIndexEnabled = true;
#endif

KeyIndex *trusted_index(const SetCells &set) {
    if (!kIndexEnabled) return nullptr;
    cl_object cell = set.index();
    if (KeyIndex *index = index_in(cell)) {
        if (index_may_be_trusted(*index, set.item_count())) {
            if (index->size() == 0) index->set_kind(KeyKind::kNone);
            return index;
        }
        // A change was cut short, or the index lost track: it may disagree with the tree.
        set.set_index(ecl_make_fixnum(kOperationsBeforeFirstIndex));
        return nullptr;
    }
    cl_fixnum countdown = ECL_FIXNUMP(cell) ? ecl_fixnum(cell) : 0;
    if (countdown > 0) {
        set.set_index(ecl_make_fixnum(countdown - 1));
        return nullptr;
    }
    // Due: build from the tree, or wait as many operations as the tree has items before the
    // next try, so failed tries cost O(1) per operation.
    KeyIndex *index = index_from_tree(set.root());
    if (index == nullptr || (index->size() > 0 && !comparisons_are_builtin(index->kind()))) {
        cl_object items = set.item_count();
        cl_fixnum wait = ECL_FIXNUMP(items) ? ecl_fixnum(items) : 0;
        set.set_index(ecl_make_fixnum(
            wait > kOperationsBeforeFirstIndex ? wait : kOperationsBeforeFirstIndex));
        return nullptr;
    }
    set.set_index(index_cell_value(index));
    return index;
}

bool index_is_kept(const SetCells &set, const KeyIndex *index) {
    return index_in(set.index()) == index;
}

void drop_index(const SetCells &set) {
    if (index_in(set.index()) != nullptr) {
        cl_object items = set.item_count();
        cl_fixnum wait = ECL_FIXNUMP(items) ? ecl_fixnum(items) : 0;
        set.set_index(ecl_make_fixnum(
            wait > kOperationsBeforeFirstIndex ? wait : kOperationsBeforeFirstIndex));
    }
}

void reserve_reset_index(const SetCells &set) {
    if (KeyIndex *index = index_in(set.index())) index->reserve_for_erase();
}

void reset_index(const SetCells &set) {
    if (KeyIndex *index = index_in(set.index())) {
        index->clear();
        index->end_change();
    }
}

}  // namespace tree01
