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

bool is_nan(cl_object key) {
    if (ECL_IMMEDIATE(key)) return false;
    switch (ecl_t_of(key)) {
        case t_singlefloat:
        case t_doublefloat:
#ifdef ECL_LONG_FLOAT
        case t_longfloat:
#endif
            return !is_ordered_real(key);
        default:
            return false;
    }
}

// The wall (set_index.h): the first node down the right spine whose key is a NaN, and its
// parent; both null if there is none.
struct Wall {
    cl_object node = nullptr;
    cl_object parent = nullptr;
};

Wall find_wall(cl_object root) {
    cl_object parent = ECL_NIL;
    for (cl_object p = root; !Null(p) && is_node(p); parent = p, p = get_r(p))
        if (is_nan(key_of(get_k(p)))) return Wall{p, parent};
    return Wall{};
}

// What a walk over the whole tree found: the index built from it (null if its keys are not
// all of one kind the index orders, strictly ascending), and the number of nodes it names.
struct TreeSurvey {
    KeyIndex *index = nullptr;
    cl_fixnum nodes = 0;
};

// Walks the tree in order, counting its nodes and building an index on the way for as long
// as every key is of one kind and the keys strictly ascend. The wall's subtree comes last in
// that order, so the walk stops there; the index then leaves it out, which it can only below
// real keys.
TreeSurvey survey_tree(cl_object root) {
    TreeSurvey survey;
    KeyIndex *index = KeyIndex::make();
    IndexKey previous{};
    Wall wall = find_wall(root);
    bool orderable = wall.node == nullptr || !Null(wall.parent);
    walk_in_order(root, [&](cl_object node, cl_object parent) {
        if (node == wall.node) return false;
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
    if (wall.node != nullptr && index->kind() != KeyKind::kReal) orderable = false;
    if (orderable) {
        if (wall.node != nullptr) index->set_wall(wall.node, wall.parent);
        survey.index = index;
    }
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

namespace {

// Whether a walk for a real key stops short of the wall: the key is at most the wall parent's.
bool stops_before_wall(const KeyIndex &index, cl_object key) {
    cl_object parent = index.wall_parent();
    if (!is_node(parent)) return false;
    cl_object bound = key_of(get_k(parent));
    if (kind_of_key(bound) != KeyKind::kReal) return false;
    return compare_keys(KeyKind::kReal, index_key(KeyKind::kReal, key),
                        index_key(KeyKind::kReal, bound)) <= 0;
}

}  // namespace

bool index_serves(const KeyIndex &index, cl_object x) {
    cl_object key = key_of(x);
    KeyKind kind = kind_of_key(key);
    if (kind == KeyKind::kOther) return false;
    if (index.size() == 0) return comparisons_are_builtin(kind);
    if (kind != index.kind() || !comparisons_are_builtin(kind)) return false;
    return index.wall() == nullptr || stops_before_wall(index, key);
}

bool walk_passes_index_by(const KeyIndex &index, cl_object x) {
    cl_object key = key_of(x);
    if (index.size() == 0 || index.kind() != KeyKind::kReal || !ecl_realp(key) ||
        !comparisons_are_builtin(KeyKind::kReal))
        return false;
    if (is_nan(key)) return true;
    return index.wall() != nullptr && !stops_before_wall(index, key);
}

void account_walk_past_index(const SetCells &set, KeyIndex &index, cl_object count_before) {
    cl_object count = set.item_count();
    if (!ECL_FIXNUMP(count) || !ECL_FIXNUMP(count_before)) {
        drop_index(set);
        return;
    }
    index.set_count_offset(index.count_offset() + ecl_fixnum(count) - ecl_fixnum(count_before));
    if (index.wall() != nullptr || count == count_before) return;
    // A first NaN went in: every comparison sent it right, so it hangs at the right of the
    // largest node, which the index names last.
    KeyIndex::Entry largest = index.last();
    cl_object wall = largest && is_node(largest.node()) ? get_r(largest.node()) : ECL_NIL;
    if (is_node(wall) && Null(get_l(wall)) && Null(get_r(wall)) && is_nan(key_of(get_k(wall))))
        index.set_wall(wall, largest.node());
    else
        drop_index(set);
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
