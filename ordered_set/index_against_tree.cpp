// The index's agreement with the tree, checked node by node in a walk from the root.
#include "ordered_set/index_against_tree.h"

#include <initializer_list>

#include "compare/compare.h"
#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"

namespace tree01 {

namespace {

// What is wrong with the index's entry for a node with this key and parent, or null.
const char *entry_fault(const KeyIndex &index, cl_object node, cl_object parent, cl_object key) {
    if (kind_of_key(key) != index.kind()) return "a key of another kind than the index's";
    KeyIndex::Entry entry = index.find(index_key(index.kind(), key));
    if (!entry) return "no entry for the key";
    if (entry.node() != node) return "the key's entry names another node";
    if (entry.parent() != parent) return "the key's entry names another parent";
    if (entry.item() != get_k(node)) return "the key's entry holds another item than its node";
    return nullptr;
}

}  // namespace

IndexFault check_index_against_tree(const KeyIndex &index, cl_object root) {
    IndexFault fault;
    if ((fault.what = index.verify())) return fault;
    NodeStack<cl_object> pending;  // nodes still to check, each with its parent
    if (!Null(root)) pending.push(root, ECL_NIL);
    bool wall_met = false;
    while (!pending.empty()) {
        cl_object node = pending.top_node(), parent = pending.top_mark();
        pending.pop();
        // The subtree the index leaves out: a NaN's node, hanging right of its parent.
        if (node == index.wall() && node != nullptr) {
            wall_met = true;
            if (parent != index.wall_parent() || !is_node(parent) || get_r(parent) != node) {
                fault.what = "the wall hangs elsewhere than the index says";
                return fault;
            }
            if (is_node(node) && (!Null(get_l(node)) || !floatp(key_of(get_k(node))) ||
                                  !ecl_float_nan_p(key_of(get_k(node))))) {
                fault.what = "the wall is not a NaN's node without a left subtree";
                return fault;
            }
            continue;
        }
        if (!is_node(node)) {
            fault.what = "a malformed node";
            return fault;
        }
        ++fault.nodes;
        fault.key = key_of(get_k(node));
        if ((fault.what = entry_fault(index, node, parent, fault.key))) return fault;
        // Also ends the walk of a tree that runs into a cycle.
        if (fault.nodes > index.size()) {
            fault.what = "the tree has more nodes than the index has entries";
            return fault;
        }
        for (cl_object child : {get_r(node), get_l(node)})
            if (!Null(child)) pending.push(child, node);
    }
    fault.key = OBJNULL;
    if (index.wall() != nullptr && !wall_met) {
        fault.what = "the index names a wall the tree does not hold";
        return fault;
    }
    if (fault.nodes != index.size())
        fault.what = "the index has more entries than the tree has nodes";
    return fault;
}

}  // namespace tree01
