/*
 * Walks two trees in step, popping a pair of subtrees, checking it, and pushing the children right
 * before left, so that pairs are met in preorder and the first difference is returned at once.
 * Emptiness and node shape are checked before any slot is read; slot 0 is the item, 1 the left
 * subtree and 2 the right. Each walk has its own static stack, so two walks of the same kind must
 * not overlap.
 */
#include "tests/trees/tree_difference.h"

#include "ordered_set/node.h"

namespace tree01::test {

namespace {

// Deep enough for any tree the model can hold, degenerate into a chain.
constexpr int kStackDepth = 2 * ReferenceSet::kCapacity + 8;

cl_object slot(cl_object node, int i) {
    return node->vector.self.t[i];
}

struct NodePair {
    cl_object a;
    cl_object b;
};
// The stack has 2 * 8192 + 8 = 16392 entries, too much to put on the C stack lightly. It needs no
// clearing between walks, since depth starts at 0 and only pushed entries are read.
NodePair pair_stack[kStackDepth];

struct ModelPair {
    cl_object node;
    int model;
};
ModelPair model_stack[kStackDepth];

constexpr TreeDifference kTooDeep{"a tree deeper than any input makes"};

}  // namespace

TreeDifference tree_difference(cl_object a, cl_object b) {
    int depth = 0;
    pair_stack[depth++] = NodePair{a, b};
    while (depth > 0) {
        NodePair here = pair_stack[--depth];
        if (Null(here.a) || Null(here.b)) {
            if (Null(here.a) && Null(here.b)) continue;
            return {"one subtree is empty, the other holds", here.a, here.b};
        }
        if (!is_node(here.a) || !is_node(here.b)) return {"a malformed node"};
        if (slot(here.a, 0) != slot(here.b, 0))
            return {"nodes hold different items", slot(here.a, 0), slot(here.b, 0)};
        // A step pops one pair and pushes two, so going down a left chain leaves one pair waiting
        // per level: 8192 nodes need 8193 entries, about half the stack.
        if (depth + 2 > kStackDepth) return kTooDeep;
        pair_stack[depth++] = NodePair{slot(here.a, 2), slot(here.b, 2)};
        pair_stack[depth++] = NodePair{slot(here.a, 1), slot(here.b, 1)};
    }
    return {};
}

TreeDifference model_difference(cl_object root, const ReferenceSet &model) {
    int depth = 0;
    model_stack[depth++] = ModelPair{root, model.root()};
    while (depth > 0) {
        ModelPair here = model_stack[--depth];
        if (here.model == ReferenceSet::kNone) {
            if (Null(here.node)) continue;
            // What stands here may not be a node at all, so its item is read only if it is one;
            // otherwise the object itself is shown.
            return {"the model has an empty subtree where the set holds",
                    is_node(here.node) ? slot(here.node, 0) : here.node};
        }
        const ReferenceSet::Node &expected = model.node(here.model);
        if (!is_node(here.node))
            return {"the set has no node where the model holds", expected.item, here.node};
        if (slot(here.node, 0) != expected.item)
            return {"the set's node holds another item than the model's", slot(here.node, 0),
                    expected.item};
        if (depth + 2 > kStackDepth) return kTooDeep;
        model_stack[depth++] = ModelPair{slot(here.node, 2), expected.right};
        model_stack[depth++] = ModelPair{slot(here.node, 1), expected.left};
    }
    return {};
}

}  // namespace tree01::test
