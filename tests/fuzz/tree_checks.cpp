// The fuzz checks: the node count as a loop over an explicit stack (a degenerate tree is a
// chain as long as the input made it), the trees compared by the shared walks
// (tests/trees/tree_difference.h), which allocate nothing until a difference is found, and
// the key index by the module's own check (ordered_set/index_against_tree.h).
#include "tests/fuzz/tree_checks.h"

#include <cstdio>
#include <initializer_list>

#include "tests/fuzz/fuzz_session.h"
#include "ordered_set/index_cell.h"
#include "ordered_set/node.h"
#include "ordered_set/set_cells.h"
#include "ordered_set/index_against_tree.h"

namespace tree01::fuzz {

namespace {

constexpr int kStackDepth = 2 * ReferenceSet::kCapacity + 8;

cl_object slot(cl_object node, int i) {
    return node->vector.self.t[i];
}

// "what: a and b", or "what: a" without b.
void describe(char *out, int size, const char *what, cl_object a, cl_object b = OBJNULL) {
    char first[200], second[200];
    print_into(a, first, sizeof first);
    if (b == OBJNULL) {
        std::snprintf(out, size, "%s: %s", what, first);
        return;
    }
    print_into(b, second, sizeof second);
    std::snprintf(out, size, "%s: %s and %s", what, first, second);
}

// A difference the shared walks found, as the checks report it.
bool reported(const TreeDifference &difference, char *out, int size) {
    if (!difference) return true;
    if (difference.first == OBJNULL)
        std::snprintf(out, size, "%s", difference.what);
    else if (difference.second == OBJNULL)
        describe(out, size, difference.what, difference.first);
    else
        describe(out, size, difference.what, difference.first, difference.second);
    return false;
}

}  // namespace

SetCellsView cells_of(cl_object set) {
    SetCells cells = SetCells::of(set);
    return SetCellsView{cells.last_result(), cells.item_count(), cells.root(), cells.index()};
}

int count_nodes(cl_object root, int limit) {
    static cl_object stack[kStackDepth];
    int depth = 0, nodes = 0;
    if (!Null(root)) stack[depth++] = root;
    while (depth > 0) {
        cl_object p = stack[--depth];
        if (!is_node(p) || ++nodes > limit) return -1;
        for (int i : {1, 2})
            if (!Null(slot(p, i))) {
                if (depth == kStackDepth) return -1;
                stack[depth++] = slot(p, i);
            }
    }
    return nodes;
}

bool same_trees(cl_object a, cl_object b, char *out, int size) {
    return reported(tree_difference(a, b), out, size);
}

bool matches_model(cl_object root, const ReferenceSet &model, char *out, int size) {
    return reported(model_difference(root, model), out, size);
}

bool index_agrees(cl_object set, char *out, int size) {
    SetCellsView cells = cells_of(set);
    const KeyIndex *index = index_in(cells.index);
    if (index == nullptr || !index_may_be_trusted(*index, cells.item_count)) return true;
    IndexFault fault = check_index_against_tree(*index, cells.root);
    if (!fault) return true;
    char what[200];
    std::snprintf(what, sizeof what, "index: %s (%zu entries, %zu nodes met)", fault.what,
                  index->size(), fault.nodes);
    if (fault.key == OBJNULL)
        std::snprintf(out, size, "%s", what);
    else
        describe(out, size, what, fault.key);
    return false;
}

}  // namespace tree01::fuzz
