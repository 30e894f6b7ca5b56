// The life of a set's key index, kept in the set's fourth cell: either the index (wrapped in
// a foreign-data object) or, while the set has none, a countdown of operations until one is
// built from the tree.
#include "ordered_set/set_index.h"

#include "compare/compare.h"
#include "module/runtime_symbols.h"
#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"

namespace tree01 {

namespace {

// Small trees are walked; the index starts to pay off beyond a few dozen items.
constexpr cl_fixnum kOperationsBeforeFirstIndex = 32;

KeyIndex *index_in(cl_object cell_value) {
    if (ecl_t_of(cell_value) != t_foreign) return nullptr;
    return static_cast<KeyIndex *>(static_cast<void *>(cell_value->foreign.data));
}

cl_object wrap(KeyIndex *index) {
    return ecl_make_foreign_data(ECL_NIL, 0, index);
}

template <typename Entry>
bool is_runtime_function(int symbol, Entry *entry) {
    return tree01::is_runtime_function(standard_function(symbol), entry);
}

// Builds an index from the tree by an in-order walk that checks, on the way, that every key
// is of one kind and that the keys strictly ascend. Returns null if they do not.
KeyIndex *index_from_tree(cl_object root) {
    KeyIndex *index = KeyIndex::make();
    PathStack pending;  // nodes whose left subtree is being walked
    PathStack parents;  // the parent of each of those nodes, in step
    cl_object node = root, parent = ECL_NIL;
    IndexKey previous{};
    bool first = true;
    for (;;) {
        while (!Null(node)) {
            pending.push(node, Side::kLeft);
            parents.push(parent, Side::kLeft);
            parent = node;
            node = get_l(node);
        }
        if (pending.empty()) return index;
        node = pending.top_node();
        parent = parents.top_node();
        pending.pop();
        parents.pop();
        cl_object key = key_of(get_k(node));
        KeyKind kind = kind_of_key(key);
        if (kind == KeyKind::kOther || (!first && kind != index->kind())) return nullptr;
        index->set_kind(kind);
        IndexKey here = index_key(kind, key);
        if (!first && compare_keys(kind, previous, here) >= 0) return nullptr;
        index->insert(here, node, parent);
        previous = here;
        first = false;
        parent = node;
        node = get_r(node);
    }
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
        cl_object items = set.item_count();
        bool sizes_agree =
            ECL_FIXNUMP(items) && static_cast<std::size_t>(ecl_fixnum(items)) == index->size();
        if (!index->in_change() && sizes_agree) {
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
    set.set_index(wrap(index));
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

void reset_index(const SetCells &set) {
    if (KeyIndex *index = index_in(set.index())) {
        index->clear();
        index->end_change();
    }
}

}  // namespace tree01
