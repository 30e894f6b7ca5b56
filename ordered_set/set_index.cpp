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

// What a walk over the whole tree found: the index built from it (null if its keys are not
// all of one kind the index orders, strictly ascending), and the number of nodes.
struct TreeSurvey {
    KeyIndex *index = nullptr;
    cl_fixnum nodes = 0;
};

// Walks the whole tree in order, counting its nodes and building an index on the way for as
// long as every key is of one kind and the keys strictly ascend.
TreeSurvey survey_tree(cl_object root) {
    TreeSurvey survey;
    KeyIndex *index = KeyIndex::make();
    IndexKey previous{};
    bool orderable = true;
    walk_in_order(root, [&](cl_object node, cl_object parent) {
        ++survey.nodes;
        if (!orderable) return true;
        cl_object key = key_of(get_k(node));
        KeyKind kind = kind_of_key(key);
        bool first = survey.nodes == 1;
        if (kind == KeyKind::kOther || (!first && kind != index->kind())) {
            orderable = false;
            return true;
        }
        IndexKey here = index_key(kind, key);
        if (!first && compare_keys(kind, previous, here) >= 0) {
            orderable = false;
            return true;
        }
        index->set_kind(kind);
        index->insert(here, node, parent);
        previous = here;
        return true;
    });
    if (orderable) survey.index = index;
    return survey;
}

// While a set has no index, its cell holds a fixnum: the operations left until the next try
// to build one, and the kind of keys whose comparisons make a try due at once when they are
// the runtime's own again (the last try found the tree in order, its keys all of that kind,
// and failed on the comparisons alone), or kNone.
constexpr cl_fixnum kKindsInCell = 4;

cl_object waiting_cell(cl_fixnum operations, KeyKind kind) {
    return ecl_make_fixnum(operations * kKindsInCell + static_cast<cl_fixnum>(kind));
}

// A failed try waits as many operations as the tree has items, so that failed tries cost
// O(1) per operation.
cl_object wait_after_failed_try(cl_fixnum items, KeyKind kind) {
    return waiting_cell(items > kOperationsBeforeFirstIndex ? items : kOperationsBeforeFirstIndex,
                        kind);
}

}  // namespace

cl_object initial_index_cell() {
    return waiting_cell(kOperationsBeforeFirstIndex, KeyKind::kNone);
}

bool comparisons_are_builtin(KeyKind kind) {
    switch (kind) {
        case KeyKind::kString:
            return is_runtime_function(kSymStringEqual, cl_stringE) &&
                   is_runtime_function(kSymStringLess, cl_stringL);
        case KeyKind::kReal:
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
        // A change was cut short, or the index lost track: it may disagree with the tree. A
        // new one is built from the tree soon.
        set.set_index(waiting_cell(kOperationsBeforeFirstIndex, KeyKind::kNone));
        return nullptr;
    }
    cl_fixnum value = ECL_FIXNUMP(cell) ? ecl_fixnum(cell) : 0;
    cl_fixnum countdown = value / kKindsInCell;
    auto waiting_for = static_cast<KeyKind>(value % kKindsInCell);
    bool comparisons_back = waiting_for != KeyKind::kNone && comparisons_are_builtin(waiting_for);
    if (countdown > 0 && !comparisons_back) {
        set.set_index(waiting_cell(countdown - 1, waiting_for));
        return nullptr;
    }
    // Due: build from the tree. The walk counts the tree, and the index takes the count's
    // distance from it (KeyIndex::count_offset), so that a count that no longer says how many
    // nodes there are never keeps an index from being trusted.
    TreeSurvey survey = survey_tree(set.root());
    cl_object items = set.item_count();
    KeyIndex *index = survey.index;
    if (index != nullptr && ECL_FIXNUMP(items))
        index->set_count_offset(ecl_fixnum(items) - survey.nodes);
    if (index == nullptr || !ECL_FIXNUMP(items)) {
        set.set_index(wait_after_failed_try(survey.nodes, KeyKind::kNone));
        return nullptr;
    }
    if (index->size() > 0 && !comparisons_are_builtin(index->kind())) {
        set.set_index(wait_after_failed_try(survey.nodes, index->kind()));
        return nullptr;
    }
    set.set_index(index_cell_value(index));
    return index;
}

void count_down_first_index(const SetCells &set, std::size_t operations) {
    cl_object cell = set.index();
    if (!ECL_FIXNUMP(cell)) return;
    cl_fixnum countdown = ecl_fixnum(cell) / kKindsInCell;
    auto waiting_for = static_cast<KeyKind>(ecl_fixnum(cell) % kKindsInCell);
    cl_fixnum left = operations < static_cast<std::size_t>(countdown)
                         ? countdown - static_cast<cl_fixnum>(operations)
                         : 0;
    set.set_index(waiting_cell(left, waiting_for));
}

bool index_is_kept(const SetCells &set, const KeyIndex *index) {
    return index_in(set.index()) == index;
}

// A set that falls back because the comparisons of its keys were redefined tries again as
// soon as they are the runtime's own again.
void drop_index(const SetCells &set) {
    if (KeyIndex *index = index_in(set.index())) {
        KeyKind kind = index->kind();
        cl_object items = set.item_count();
        set.set_index(wait_after_failed_try(
            ECL_FIXNUMP(items) ? ecl_fixnum(items) : 0,
            kind != KeyKind::kNone && !comparisons_are_builtin(kind) ? kind : KeyKind::kNone));
    }
}

void reserve_reset_index(const SetCells &set) {
    if (KeyIndex *index = index_in(set.index())) index->reserve_for_erase();
}

void reset_index(const SetCells &set) {
    if (KeyIndex *index = index_in(set.index())) {
        index->clear();
        index->set_count_offset(0);
        index->end_change();
    }
}

}  // namespace tree01
