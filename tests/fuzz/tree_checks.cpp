// Tree walks for the checks, as loops over explicit stacks: a degenerate tree is a chain as
// long as the input made it. The walks over stacks in static storage allocate no runtime
// memory until a difference is found, so the collector cannot run while those stacks name
// nodes. The key index is checked by the module's own check
// (ordered_set/index_against_tree.h).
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

struct NodePair {
    cl_object a;
    cl_object b;
};
NodePair pair_stack[kStackDepth];

struct ModelPair {
    cl_object node;
    int model;
};
ModelPair model_stack[kStackDepth];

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
    int depth = 0;
    pair_stack[depth++] = NodePair{a, b};
    while (depth > 0) {
        NodePair here = pair_stack[--depth];
        if (Null(here.a) || Null(here.b)) {
            if (Null(here.a) && Null(here.b)) continue;
            describe(out, size, "one subtree is empty, the other holds", here.a, here.b);
            return false;
        }
        if (!is_node(here.a) || !is_node(here.b)) {
            std::snprintf(out, size, "a malformed node");
            return false;
        }
        if (slot(here.a, 0) != slot(here.b, 0)) {
            describe(out, size, "nodes hold different items", slot(here.a, 0), slot(here.b, 0));
            return false;
        }
        if (depth + 2 > kStackDepth) {
            std::snprintf(out, size, "a tree deeper than any input makes");
            return false;
        }
        pair_stack[depth++] = NodePair{slot(here.a, 2), slot(here.b, 2)};
        pair_stack[depth++] = NodePair{slot(here.a, 1), slot(here.b, 1)};
    }
    return true;
}

bool matches_model(cl_object root, const ReferenceSet &model, char *out, int size) {
    int depth = 0;
    model_stack[depth++] = ModelPair{root, model.root()};
    while (depth > 0) {
        ModelPair here = model_stack[--depth];
        if (here.model == ReferenceSet::kNone) {
            if (Null(here.node)) continue;
            describe(out, size, "the model has an empty subtree where the set holds",
                     is_node(here.node) ? slot(here.node, 0) : here.node);
            return false;
        }
        const ReferenceSet::Node &expected = model.node(here.model);
        if (!is_node(here.node)) {
            describe(out, size, "the set has no node where the model holds", expected.item,
                     here.node);
            return false;
        }
        if (slot(here.node, 0) != expected.item) {
            describe(out, size, "the set's node holds another item than the model's",
                     slot(here.node, 0), expected.item);
            return false;
        }
        if (depth + 2 > kStackDepth) {
            std::snprintf(out, size, "a tree deeper than any input makes");
            return false;
        }
        model_stack[depth++] = ModelPair{slot(here.node, 2), expected.right};
        model_stack[depth++] = ModelPair{slot(here.node, 1), expected.left};
    }
    return true;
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
