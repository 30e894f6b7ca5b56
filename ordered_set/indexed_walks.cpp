// Insert, lookup, delete and minimum through the key index; see indexed_walks.h. Every check
// that can fail comes before the first change. A change then goes tree first, index second,
// as one step that interrupts wait for (whole_change.h), and inside begin_change/end_change,
// so that memory running out while the index grows leaves an exact tree and an index marked
// untrustworthy.
#include "ordered_set/indexed_walks.h"

#include "compare/compare.h"
#include "ordered_set/node.h"
#include "ordered_set/path_stack.h"
#include "ordered_set/tree_edits.h"
#include "ordered_set/whole_change.h"

namespace tree01 {

namespace {

// Whether parent (NIL for the root) really links to node.
bool links_to(const SetCells &set, cl_object parent, cl_object node) {
    if (Null(parent)) return set.root() == node;
    return is_node(parent) && (get_l(parent) == node || get_r(parent) == node);
}

// The entry of a node that is about to hang below another parent (an invalid entry for no
// node, and *found false if the index has none for it). It is usually a few places from
// `near` in key order (on the side given), where it is looked for first, to spare reading its
// key; otherwise it is found by key. Looked for before the change begins: working out a key's
// prefix may allocate.
KeyIndex::Entry entry_to_reparent(const KeyIndex &index, cl_object node, KeyIndex::Entry near,
                                  bool before, bool *found) {
    *found = true;
    if (Null(node)) return KeyIndex::Entry();
    constexpr int kNearbyEntries = 16;
    KeyIndex::Entry entry = index.find_node_near(near, node, before, kNearbyEntries);
    if (!entry && is_node(node)) {
        cl_object key = key_of(get_k(node));
        // A key changed in place may no longer be of the index's kind.
        if (kind_of_key(key) == index.kind()) entry = index.find(index_key(index.kind(), key));
    }
    *found = entry && entry.node() == node;
    return entry;
}

void reparent(KeyIndex::Entry entry, cl_object parent) {
    if (entry) entry.set_parent(parent);
}

// Asks for a node's memory ahead of its use (a node's slots may start in the next cache line).
void prefetch_object(cl_object node) {
    if (ECL_IMMEDIATE(node) || Null(node)) return;
    const char *start = reinterpret_cast<const char *>(node);
    __builtin_prefetch(start);
    __builtin_prefetch(start + 64);
}

void prefetch_node(KeyIndex::Entry entry) {
    if (entry) prefetch_object(entry.node());
}

// The kind to order x's key by: the index's, or the key's own while the index is empty.
KeyKind kind_for(const KeyIndex &index, cl_object key) {
    return index.size() == 0 ? kind_of_key(key) : index.kind();
}

// The hash beside the index (key_hash.h) answers a lookup with about one trip to memory instead
// of a descent, and every insertion and deletion pays a trip to keep it in step. An index
// starts with it and grows it as it fills (its table is allocated along with the nodes, not
// in the middle of the lookups it is for). Deletions without lookups in between (a set
// emptied by delete-min, say) use up a credit that lookups earn back, and drop the hash when
// it is spent; lookups build it again once they have earned a sixteenth of the index, so they
// pay for the building (a few tens of nanoseconds per entry) however the two take turns.
constexpr cl_fixnum kLeastHashCredit = 64;

cl_fixnum hash_credit_limit(const KeyIndex &index) {
    auto share = static_cast<cl_fixnum>(index.size() / 16);
    return share > kLeastHashCredit ? share : kLeastHashCredit;
}

// Before a lookup: may build the hash, which allocates.
void credit_lookup(KeyIndex &index) {
    cl_fixnum credit = index.hash_credit() + 1, limit = hash_credit_limit(index);
    if (credit >= limit) {
        credit = limit;
        if (!index.has_hash()) index.build_hash();
    }
    index.set_hash_credit(credit);
}

// After a deletion, once it is whole: may drop the hash.
void debit_deletion(KeyIndex &index) {
    cl_fixnum credit = index.hash_credit() - 1;
    if (index.has_hash() && credit <= -kLeastHashCredit) {
        index.drop_hash();
        credit = 0;
    }
    index.set_hash_credit(index.has_hash() || credit > 0 ? credit : 0);
}

}  // namespace

bool indexed_insert(const SetCells &set, KeyIndex &index, cl_object x) {
    cl_object key = key_of(x);
    KeyKind kind = kind_for(index, key);
    IndexKey sought = index_key(kind, key);
    index.prefetch_hash_home(sought);
    KeyIndex::Neighbours near = index.neighbours(sought);
    if (near.match) {
        set.set_last_result(ECL_NIL);
        return true;
    }
    // Either neighbour may take the new node: fetch both at once rather than one after the
    // other.
    prefetch_node(near.below);
    prefetch_node(near.above);
    cl_object parent;
    Side side;
    if (near.below && is_node(near.below.node()) && Null(get_r(near.below.node()))) {
        parent = near.below.node();
        side = Side::kRight;
    } else if (near.above && is_node(near.above.node()) && Null(get_l(near.above.node()))) {
        parent = near.above.node();
        side = Side::kLeft;
    } else if (!near.below && !near.above && Null(set.root())) {
        parent = ECL_NIL;
        side = Side::kLeft;
    } else {
        return false;
    }
    // The node is made before anything changes, so that memory running out then leaves the
    // set as it was. The change itself is one step (whole_change.h); the index is marked as
    // changing through it, since growing the index allocates and could still fail.
    cl_object node = make_node(x);
    index.reserve_for_insert(kind, sought, near.place);
    const cl_env_ptr env = ecl_process_env();
    begin_whole_change(env);
    index.begin_change();
    set.set_last_result(ECL_T);
    set.count_added();
    link_under(set, parent, side, node);
    index.set_kind(kind);
    index.insert_at(near.place, near.path, sought, node, parent);
    index.end_change();
    end_whole_change(env);
    return true;
}

bool indexed_lookup(const SetCells &set, KeyIndex &index, cl_object x) {
    cl_object key = key_of(x);
    credit_lookup(index);
    IndexKey sought = index_key(kind_for(index, key), key);
    // The hash and the entries hold each node's item: the answer needs no trip to the node.
    cl_object item;
    if (index.has_hash()) {
        item = index.item_of(sought);
    } else {
        KeyIndex::Entry match = index.find(sought);
        item = match ? match.item() : nullptr;
    }
    set.set_last_result(item != nullptr ? item : ECL_NIL);
    return true;
}

namespace {

// Unlinks the node of an entry whose node has at most one subtree, as the plain deletion does
// when it meets the item there: the subtree takes the node's place.
bool unlink_entry(const SetCells &set, KeyIndex &index, KeyIndex::Entry entry,
                  const KeyIndex::Path &path) {
    cl_object node = entry.node(), parent = entry.parent();
    if (!is_node(node) || !links_to(set, parent, node)) return false;
    if (!has_at_most_one_subtree(node)) return false;
    // The child's subtree holds the keys right next to the node's, on the child's side.
    cl_object left = get_l(node);
    cl_object child = Null(left) ? get_r(node) : left;
    bool found;
    KeyIndex::Entry child_entry = entry_to_reparent(index, child, entry, !Null(left), &found);
    if (!found) return false;
    index.reserve_for_erase();
    const cl_env_ptr env = ecl_process_env();
    begin_whole_change(env);
    index.begin_change();
    replace_child(set, parent, node, take_out(set, node));
    reparent(child_entry, parent);
    index.erase(entry, path);
    index.end_change();
    end_whole_change(env);
    debit_deletion(index);
    index.compact_if_sparse();
    return true;
}

}  // namespace

bool indexed_delete(const SetCells &set, KeyIndex &index, cl_object x) {
    cl_object key = key_of(x);
    IndexKey sought = index_key(kind_for(index, key), key);
    KeyIndex::Neighbours near = index.neighbours_to_erase(sought);
    if (!near.match) {
        set.set_last_result(ECL_NIL);
        return true;
    }
    cl_object node = near.match.node(), parent = near.match.parent();
    // The node, its parent and, should the node have two subtrees, its predecessor's node
    // and parent are all read next: ask for them at once rather than one after the other.
    prefetch_node(near.match);
    prefetch_object(parent);
    prefetch_node(near.below);
    if (near.below) prefetch_object(near.below.parent());
    if (!is_node(node) || !links_to(set, parent, node)) return false;
    if (has_at_most_one_subtree(node)) return unlink_entry(set, index, near.match, near.path);

    // Two subtrees: the predecessor's node is the largest of the left subtree, so it has no
    // right subtree, and its parent links to it.
    if (!near.below || !is_node(near.below.node())) return false;
    cl_object predecessor = near.below.node(), predecessor_parent = near.below.parent();
    if (!Null(get_r(predecessor)) || !links_to(set, predecessor_parent, predecessor)) return false;
    // The orphan, the predecessor's left subtree, holds the keys just before the predecessor's.
    cl_object orphan = get_l(predecessor);
    bool found;
    KeyIndex::Entry orphan_entry = entry_to_reparent(index, orphan, near.below, true, &found);
    if (!found) return false;
    index.reserve_for_erase();
    const cl_env_ptr env = ecl_process_env();
    begin_whole_change(env);
    set.set_last_result(get_k(node));
    index.begin_change();
    exchange_items(node, predecessor);
    // The second search meets the stored item in the predecessor's node and unlinks it,
    // leaving its left subtree in its place.
    replace_child(set, predecessor_parent, predecessor, take_out(set, predecessor));
    near.below.set_node(node);
    near.below.set_parent(parent);
    reparent(orphan_entry, predecessor_parent);
    index.erase(near.match, near.path);
    index.end_change();
    end_whole_change(env);
    debit_deletion(index);
    index.compact_if_sparse();
    return true;
}

bool indexed_delete_min(const SetCells &set, KeyIndex &index) {
    KeyIndex::Path path;
    KeyIndex::Entry smallest = index.first(&path);
    if (!smallest) return Null(set.root());
    // The search from the root for the smallest item ends in the smallest node, which has no
    // left subtree: it is unlinked in place.
    if (!unlink_entry(set, index, smallest, path)) return false;
    // Minima tend to be taken one after another: fetch the next one's node now.
    prefetch_node(index.first());
    return true;
}

bool indexed_find_min(const SetCells &set, KeyIndex &index) {
    KeyIndex::Entry smallest = index.first();
    if (!smallest) {
        if (!Null(set.root())) return false;
        set.set_last_result(ECL_NIL);
        return true;
    }
    if (!is_node(smallest.node()) || !Null(get_l(smallest.node()))) return false;
    set.set_last_result(get_k(smallest.node()));
    return true;
}

}  // namespace tree01
