// A set's key index: a B+ tree over the keys of the items in the set's tree, mapping each
// key to the tree node that holds its item and to that node's parent. With it, a set whose
// keys the index can order finds neighbours, nodes and parents in logarithmic time however
// the unbalanced tree is shaped. The index lives entirely in collector memory (it is scanned,
// so the nodes and keys it names stay alive) and is reached from a cell of the set.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>
#include <cstdint>

#include "ordered_set/key_hash.h"
#include "ordered_set/key_order.h"

namespace tree01 {

class KeyIndex {
    struct Leaf;
    struct Inner;

  public:
    // More levels than any index reaches (32 children per inner node).
    static constexpr int kMaxHeight = 16;

    // The place of one entry. Valid until the index next changes.
    class Entry {
      public:
        Entry() = default;
        explicit operator bool() const { return leaf_ != nullptr; }
        IndexKey key() const;
        cl_object node() const;    // the tree node holding the item with this key
        cl_object parent() const;  // that node's parent, NIL for the root
        cl_object item() const;    // the item that node holds
        void set_node(cl_object node) const;
        void set_parent(cl_object parent) const;

      private:
        friend class KeyIndex;
        Entry(Leaf *leaf, int slot) : leaf_(leaf), slot_(slot) {}
        Leaf *leaf_ = nullptr;
        int slot_ = 0;
    };

    // The child taken at each inner level on the way down to an entry's leaf (by height), so
    // that a change at that entry can go down the same way without comparing keys again:
    // comparing reals may allocate, which a whole change must not (whole_change.h).
    struct Path {
        std::uint8_t child[kMaxHeight + 1] = {};
    };

    struct Neighbours {
        Entry below;  // the entry just below the key sought
        Entry match;  // the entry equal to it
        Entry above;  // the entry just above
        // Where the key goes if it is added: its leaf and slot (which may be one past the
        // leaf's last entry). Valid, like the entries, until the index next changes.
        Entry place;
        Path path;  // the way down to place's leaf
    };

    // A new, empty index in collector memory.
    static KeyIndex *make();

    KeyKind kind() const { return kind_; }
    void set_kind(KeyKind kind) { kind_ = kind; }
    std::size_t size() const { return size_; }
    // How far the set's count stood from the number of nodes when the index was built from the
    // tree. The count is the set's own cell, raised and lowered with each item added or
    // removed; when a comparison has run code that changed the set in the middle of a plain
    // walk, the count may no longer be the number of nodes, and stays so. The index keeps the
    // difference, so that it agrees with such a set as it agrees with any other.
    cl_fixnum count_offset() const { return count_offset_; }
    void set_count_offset(cl_fixnum offset) { count_offset_ = offset; }
    std::size_t bytes() const;
    // The part of the tree the index leaves out, if any (set_index.h): a node whose key is a
    // NaN, at the end of the tree's right spine, with all that hangs below it, as the right
    // child of `wall_parent`, which the index names. Null for none; clear() forgets it.
    cl_object wall() const { return wall_; }
    cl_object wall_parent() const { return wall_parent_; }
    void set_wall(cl_object wall, cl_object parent) {
        wall_ = wall;
        wall_parent_ = parent;
    }

    Entry find(const IndexKey &key) const { return neighbours(key).match; }
    // The hash beside the index (key_hash.h), while it is kept (a new or cleared index keeps
    // it): every edit keeps it in step, and each costs a trip to memory more for it. Building
    // it allocates; dropping it does not, and gives its table back.
    bool has_hash() const { return hash_on_; }
    void build_hash();
    void drop_hash();
    // What the set's walks reckon the hash has earned (indexed_walks.cpp).
    cl_fixnum hash_credit() const { return hash_credit_; }
    void set_hash_credit(cl_fixnum credit) { hash_credit_ = credit; }
    // Through the hash, with no descent: the item of the entry with this key, or null.
    cl_object item_of(const IndexKey &key) const;
    // The entry of a tree node, looked for among the `limit` entries after (or, with
    // `backwards`, before) `from`; an invalid Entry if it is not there.
    Entry find_node_near(Entry from, cl_object node, bool backwards, int limit) const;
    Neighbours neighbours(const IndexKey &key) const;
    // The same for an erase that follows: the leaf's nodes, parents, keys and hashes are asked
    // for along with its prefixes, since a deletion reads the node and parent of the match and
    // of the entry below it as soon as the search ends, and the erase moves the rest. (An
    // insertion reads fewer of them, and is slower for fetching them all.)
    Neighbours neighbours_to_erase(const IndexKey &key) const;
    // Asks for the memory of the hash slot where a real key's entry is first looked for, so
    // that an insertion's trip to the hash overlaps the descent instead of following it. A
    // real's hash is a mix of its prefix, cheap to work out again when the entry goes in; a
    // string's is a pass over the string, which is not made twice for this.
    void prefetch_hash_home(const IndexKey &key) const {
        if (hash_on_ && kind_ == KeyKind::kReal && hash_.capacity() > 0)
            hash_.prefetch_home(hash_of(key));
    }
    // The smallest entry, and the way down to it (if path is given).
    Entry first(Path *path = nullptr) const;
    // The largest entry, and the entries just after and just before one, in key order
    // (invalid entries where there are none).
    Entry last() const;
    static Entry next(Entry entry);
    static Entry previous(Entry entry);
    // How many entries have keys below key; and the entry with `rank` entries below it
    // (invalid past the last). Inner nodes count the entries under each child for these.
    std::size_t rank(const IndexKey &key) const;
    Entry at_rank(std::size_t rank) const;

    // Adds an entry whose key is not in the index yet.
    void insert(const IndexKey &key, cl_object node, cl_object parent);
    // The same at the place and down the path that neighbours() found for the key, with no
    // change since: straight into the leaf when it has room, and never comparing keys.
    void insert_at(Entry place, const Path &path, const IndexKey &key, cl_object node,
                   cl_object parent);
    // Makes ahead what inserting key (of the index's kind, or of `kind` into an empty index)
    // and erasing an entry may need: fresh nodes for every level that could split, the copy
    // of a string key that a split would take as its separator, a leaf for an index that
    // empties. An insertion or erase that follows with no other change in between allocates
    // nothing, so it can run where the runtime must not run anything else (whole_change.h).
    void reserve_for_insert(KeyKind kind, const IndexKey &key, Entry place);
    void reserve_for_erase();
    // Lays the entries out densely again when erasing has left a quarter of the leaf space or
    // less in use. Erasing never does it itself, as it allocates; the walks call this after
    // their change is whole. Cut short, it leaves the index marked as changing.
    void compact_if_sparse();
    // Removes an entry, given where it is and the way down to it, without comparing keys.
    void erase(Entry entry, const Path &path);
    // Removes the entry with this key; false if there is none.
    bool erase(const IndexKey &key);
    void clear();

    // Brackets a change that spans the tree and the index. A change cut short by a non-local
    // exit (the runtime signalling, say, that memory ran out) leaves the mark behind, and an
    // index so marked is never trusted again.
    void begin_change() { in_change_ = true; }
    void end_change() { in_change_ = false; }
    bool in_change() const { return in_change_; }

    // Checks the index's own invariants: keys of the index's kind with their true prefixes,
    // strictly ascending along the leaf chain; every key between the separators above it;
    // leaves all at one depth, linked both ways in key order; no node empty or over full but
    // an empty root; vacated slots cleared; and the counts of entries, leaves and inner nodes
    // (which size() and bytes() report) and under each child equal to what is there. Returns null
    // if all hold, or which one does not. A key changed in place after it went in breaks the order:
    // the walks find out and drop such an index, so check only an index whose keys are unchanged.
    const char *verify() const;

  private:
    struct Census;
    // Where a change goes when it was found beforehand: the path, and the slot in the leaf.
    struct Place {
        const Path *path;
        int slot;
    };
    KeyIndex() = default;
    // Empties the index as clear() does, but keeps its key kind.
    void clear_keeping_kind();
    // What a search prefetches of the leaf it ends in: what a lookup reads, or all that an
    // erase reads or moves too.
    enum class LeafUse { kRead, kErase };
    Leaf *leaf_for(const IndexKey &key, Path *path, LeafUse use = LeafUse::kRead) const;
    Neighbours neighbours_in(const IndexKey &key, LeafUse use) const;
    Leaf *first_leaf() const;
    Leaf *take_leaf();
    Inner *take_inner();
    IndexKey separator(const IndexKey &key);
    void insert_placed(const Place *at, const IndexKey &key, cl_object node, cl_object parent);
    void *insert_into(void *node, int height, const Place *at, const IndexKey &key,
                      cl_object tree_node, cl_object parent, IndexKey *split_key);
    bool erase_placed(const Place *at, const IndexKey &key);
    bool erase_from(void *node, int height, const Place *at, const IndexKey &key, bool *found);
    void rebuild();
    std::uint64_t hash_of(const IndexKey &key) const { return KeyHash::hash_of(kind_, key); }
    // The hash's side of the edits: an entry put in a leaf, and one about to leave it.
    void hash_put(const IndexKey &key, cl_object node, Leaf *leaf, int slot);
    void hash_forget(const Leaf *leaf, int slot);
    static std::size_t entries_under(const void *node, int height);
    // Counts an entry added to (or removed from) the leaf at the end of path.
    void count_along(const Path &path, bool added);
    const char *verify_node(const void *node, int height, const IndexKey *low, const IndexKey *high,
                            Census &census) const;

    void *root_ = nullptr;
    int height_ = 0;  // 0: the root is a leaf
    KeyKind kind_ = KeyKind::kNone;
    bool in_change_ = false;
    std::size_t size_ = 0;
    cl_fixnum count_offset_ = 0;
    std::size_t leaves_ = 0;
    std::size_t inners_ = 0;
    // Made ahead by the reserve_for_ functions, used up by the next insertion or erase.
    static constexpr int kMaxSpareInners = kMaxHeight;
    Leaf *spare_leaf_ = nullptr;
    Inner *spare_inners_[kMaxSpareInners] = {};
    int spare_inner_count_ = 0;
    cl_object separator_source_ = nullptr;  // the key whose copy is separator_copy_
    cl_object separator_copy_ = nullptr;
    KeyHash hash_;
    bool hash_on_ = false;
    cl_fixnum hash_credit_ = 0;
    cl_object wall_ = nullptr;
    cl_object wall_parent_ = nullptr;
};

}  // namespace tree01
