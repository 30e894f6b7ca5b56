// Tree walks for the checks, as loops over explicit stacks: a degenerate tree is a chain as
// long as the input made it. Nothing here allocates runtime memory until a difference is
// found, so the collector cannot run while the stacks in static storage name nodes.
#include "tree_checks.h"

#include <cstdio>
#include <initializer_list>

#include "fuzz_session.h"
#include "ordered_set/key_index.h"

namespace tree01::fuzz {

namespace {

constexpr int kStackDepth = 2 * ReferenceSet::kCapacity + 8;

bool is_node(cl_object p) {
    return !ECL_IMMEDIATE(p) && p->d.t == t_vector && p->vector.dim == 3 &&
           p->vector.elttype == ecl_aet_object;
}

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

struct NodeWithParent {
    cl_object node;
    cl_object parent;
};
NodeWithParent parent_stack[kStackDepth];

}  // namespace

SetCellsView cells_of(cl_object set) {
    cl_object chain = set->cclosure.env;
    cl_object count_cell = ECL_CONS_CDR(chain);
    cl_object root_cell = ECL_CONS_CDR(count_cell);
    cl_object index_cell = ECL_CONS_CDR(root_cell);
    return SetCellsView{ECL_CONS_CAR(chain), ECL_CONS_CAR(count_cell), ECL_CONS_CAR(root_cell),
                        ECL_CONS_CAR(index_cell)};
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
    if (ecl_t_of(cells.index) != t_foreign) return true;
    const auto *index =
        static_cast<const KeyIndex *>(static_cast<void *>(cells.index->foreign.data));
    // The set's own test of whether to trust its index.
    if (index->in_change() || !ECL_FIXNUMP(cells.item_count) ||
        static_cast<std::size_t>(ecl_fixnum(cells.item_count)) != index->size())
        return true;
    std::size_t nodes = 0;
    int depth = 0;
    if (!Null(cells.root)) parent_stack[depth++] = NodeWithParent{cells.root, ECL_NIL};
    while (depth > 0) {
        NodeWithParent here = parent_stack[--depth];
        if (!is_node(here.node)) {
            std::snprintf(out, size, "index: a malformed node");
            return false;
        }
        ++nodes;
        cl_object key = item_key(slot(here.node, 0));
        if (kind_of_key(key) != index->kind()) {
            describe(out, size, "index: a key of another kind than the index's", key);
            return false;
        }
        KeyIndex::Entry entry = index->find(index_key(index->kind(), key));
        if (!entry) {
            describe(out, size, "index: no entry for", key);
            return false;
        }
        if (entry.node() != here.node) {
            describe(out, size, "index: the entry names another node, for", key);
            return false;
        }
        if (entry.parent() != here.parent) {
            describe(out, size, "index: the entry names another parent, for", key);
            return false;
        }
        if (depth + 2 > kStackDepth) {
            std::snprintf(out, size, "index: a tree deeper than any input makes");
            return false;
        }
        for (int i : {1, 2})
            if (!Null(slot(here.node, i)))
                parent_stack[depth++] = NodeWithParent{slot(here.node, i), here.node};
    }
    if (nodes != index->size()) {
        std::snprintf(out, size, "index: %zu entries for %zu nodes", index->size(), nodes);
        return false;
    }
    return true;
}

}  // namespace tree01::fuzz
