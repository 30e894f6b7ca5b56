// The B+ tree behind a set's key index. Leaves hold up to kLeafCapacity entries in key order,
// each part of an entry in its own array so that a search reads mostly the prefixes, and are
// chained both ways. Inner nodes hold up to kInnerCapacity children; the separator of child i
// (i > 0) is at most every key under it and above every key under child i - 1. Separators are
// private copies of keys, so a key changed after it left the set cannot misroute a search.
// Emptied leaves and inner nodes are unlinked; when the tree has become sparse it is rebuilt
// densely, which bounds its size per entry.
#include "ordered_set/key_index.h"

#include <cstring>
#include <new>

#include "ordered_set/node.h"

namespace tree01 {

// ---------------------------------------------------------------------------------------------
// Layout: the two kinds of node, and the steps on a node's slots that the later parts share.
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kLeafCapacity = 32;
constexpr int kInnerCapacity = 32;

template <typename T>
T *allocate() {
    return new (ecl_alloc(sizeof(T))) T();
}

// Three-way comparison of the key in slot i of a node's arrays with key.
inline int compare_at(KeyKind kind, const std::uint64_t *prefixes, const cl_object *keys, int i,
                      const IndexKey &key) {
    if (prefixes[i] != key.prefix) return prefixes[i] < key.prefix ? -1 : 1;
    return compare_tied_keys(kind, keys[i], key.key);
}

// The first slot in [low, high) whose key is not below key (or, with `after_equal`, is above
// key). Prefixes are stepped through a cache line (eight of them) at a time, then one at a
// time within the line: the loads of the line-sized steps do not wait on one another, so a
// node that is not in cache costs about one memory latency, and one that is costs a dozen
// comparisons. Only slots whose prefix ties with key's are compared in full.
inline int search(KeyKind kind, const std::uint64_t *prefixes, const cl_object *keys, int low,
                  int high, const IndexKey &key, bool after_equal) {
    int slot = low;
    while (slot + 8 <= high && prefixes[slot + 7] < key.prefix) slot += 8;
    while (slot < high && prefixes[slot] < key.prefix) ++slot;
    while (slot < high && prefixes[slot] == key.prefix) {
        int order = compare_at(kind, prefixes, keys, slot, key);
        if (order > 0 || (order == 0 && !after_equal)) break;
        ++slot;
    }
    return slot;
}

// The child of an inner node that key belongs under: the last whose separator is not above
// key (child 0 has none).
template <typename InnerNode>
inline int child_for(KeyKind kind, const InnerNode &inner, const IndexKey &key) {
    return search(kind, inner.prefixes, inner.keys, 1, inner.count, key, true) - 1;
}

// Asks for every cache line of an array at once: a search then waits for memory about once
// per node instead of once per line it steps into.
template <typename T, int N>
inline void prefetch_array(const T (&array)[N]) {
    constexpr int kLine = 64;
    const char *start = reinterpret_cast<const char *>(array);
    for (int offset = 0; offset < static_cast<int>(sizeof(array)); offset += kLine)
        __builtin_prefetch(start + offset);
}

// Where a full node splits to take a new entry (a child, in an inner node) at slot: how many
// of the old entries stay (the rest move to a new right sibling), and whether the new one
// stays with them.
struct SplitPoint {
    int stay;
    bool new_entry_stays;
};

// The node keeps half, the new entry counted with the old ones. A new entry past the last of
// a node that `appends` leaves the old node full, and one before the first of a node that
// `prepends` leaves the old node only the new entry, so that sorted input fills nodes instead
// of leaving them half empty.
SplitPoint split_point(int capacity, int slot, bool appends, bool prepends) {
    int keep = (capacity + 1) / 2;
    if (slot == capacity && appends) keep = capacity;
    if (slot == 0 && prepends) keep = 1;
    return SplitPoint{slot < keep ? keep - 1 : keep, slot < keep};
}

}  // namespace

struct KeyIndex::Leaf {
    int count = 0;
    Leaf *previous = nullptr;
    Leaf *next = nullptr;
    std::uint64_t prefixes[kLeafCapacity];
    cl_object keys[kLeafCapacity];
    cl_object nodes[kLeafCapacity];
    cl_object parents[kLeafCapacity];
    // The item each node holds, so that a lookup answers from the leaf.
    cl_object items[kLeafCapacity];
    // Each key's hash (key_hash.h), so that moving or erasing an entry never reads its key.
    std::uint64_t hashes[kLeafCapacity];

    // Moves n entries from slot `from` of `source` to slot `to` of this leaf (ranges may
    // overlap within one leaf).
    void move(int to, const Leaf &source, int from, int n) {
        std::memmove(prefixes + to, source.prefixes + from, n * sizeof(std::uint64_t));
        std::memmove(keys + to, source.keys + from, n * sizeof(cl_object));
        std::memmove(nodes + to, source.nodes + from, n * sizeof(cl_object));
        std::memmove(parents + to, source.parents + from, n * sizeof(cl_object));
        std::memmove(items + to, source.items + from, n * sizeof(cl_object));
        std::memmove(hashes + to, source.hashes + from, n * sizeof(std::uint64_t));
    }
    void put(int slot, const IndexKey &key, cl_object node, cl_object parent) {
        move(slot + 1, *this, slot, count - slot);
        prefixes[slot] = key.prefix;
        keys[slot] = key.key;
        nodes[slot] = node;
        parents[slot] = parent;
        items[slot] = get_k(node);
        ++count;
    }
    void remove(int slot) {
        --count;
        move(slot, *this, slot + 1, count - slot);
        vacate(count, count + 1);
    }
    // Drops the references that slots [from, to) held before their entries moved away, so
    // they do not keep objects alive.
    void vacate(int from, int to) {
        for (int i = from; i < to; ++i) keys[i] = nodes[i] = parents[i] = items[i] = nullptr;
    }
    // Ascending input arrives past the last entry of the last leaf, descending input before
    // the first entry of the first.
    SplitPoint split(int slot) const {
        return split_point(kLeafCapacity, slot, next == nullptr, previous == nullptr);
    }
};

struct KeyIndex::Inner {
    int count = 0;                           // children
    std::uint64_t prefixes[kInnerCapacity];  // separators; slot 0 unused
    cl_object keys[kInnerCapacity];
    void *children[kInnerCapacity];
    // The entries under each child, by which ranks are counted and found.
    std::size_t sizes[kInnerCapacity];

    void move(int to, const Inner &source, int from, int n) {
        std::memmove(prefixes + to, source.prefixes + from, n * sizeof(std::uint64_t));
        std::memmove(keys + to, source.keys + from, n * sizeof(cl_object));
        std::memmove(children + to, source.children + from, n * sizeof(void *));
        std::memmove(sizes + to, source.sizes + from, n * sizeof(std::size_t));
    }
    void put(int slot, const IndexKey &separator, void *child, std::size_t size) {
        move(slot + 1, *this, slot, count - slot);
        prefixes[slot] = separator.prefix;
        keys[slot] = separator.key;
        children[slot] = child;
        sizes[slot] = size;
        ++count;
    }
    void remove(int slot) {
        --count;
        move(slot, *this, slot + 1, count - slot);
        vacate(count, count + 1);
    }
    void vacate(int from, int to) {
        for (int i = from; i < to; ++i) {
            keys[i] = nullptr;
            children[i] = nullptr;
            sizes[i] = 0;
        }
    }
    // Any inner node fills on a new last child, and none ever takes a new first child: a new
    // child is the right half of one that split.
    SplitPoint split(int slot) const { return split_point(kInnerCapacity, slot, true, false); }
};

// The entries under a node of the given height.
std::size_t KeyIndex::entries_under(const void *node, int height) {
    if (height == 0) return static_cast<const Leaf *>(node)->count;
    const auto *inner = static_cast<const Inner *>(node);
    std::size_t entries = 0;
    for (int i = 0; i < inner->count; ++i) entries += inner->sizes[i];
    return entries;
}

void KeyIndex::count_along(const Path &path, bool added) {
    void *node = root_;
    for (int height = height_; height > 0; --height) {
        auto *inner = static_cast<Inner *>(node);
        int child = path.child[height];
        if (added)
            ++inner->sizes[child];
        else
            --inner->sizes[child];
        node = inner->children[child];
    }
}

IndexKey KeyIndex::Entry::key() const {
    return IndexKey{leaf_->prefixes[slot_], leaf_->keys[slot_]};
}
cl_object KeyIndex::Entry::node() const {
    return leaf_->nodes[slot_];
}
cl_object KeyIndex::Entry::item() const {
    return leaf_->items[slot_];
}
cl_object KeyIndex::Entry::parent() const {
    return leaf_->parents[slot_];
}
void KeyIndex::Entry::set_node(cl_object node) const {
    leaf_->nodes[slot_] = node;
}
void KeyIndex::Entry::set_parent(cl_object parent) const {
    leaf_->parents[slot_] = parent;
}

KeyIndex *KeyIndex::make() {
    auto *index = new (ecl_alloc(sizeof(KeyIndex))) KeyIndex();
    index->clear();
    return index;
}

void KeyIndex::clear() {
    root_ = take_leaf();
    hash_.clear();
    hash_on_ = true;
    hash_credit_ = 0;
    wall_ = wall_parent_ = nullptr;
    height_ = 0;
    size_ = 0;
    leaves_ = 1;
    inners_ = 0;
    kind_ = KeyKind::kNone;
}

void KeyIndex::clear_keeping_kind() {
    KeyKind kind = kind_;
    clear();
    kind_ = kind;
}

std::size_t KeyIndex::bytes() const {
    return sizeof(KeyIndex) + leaves_ * sizeof(Leaf) + inners_ * sizeof(Inner) + hash_.bytes();
}

// ---------------------------------------------------------------------------------------------
// Search: the descent to a key's leaf, and the steps along the leaf chain.
// ---------------------------------------------------------------------------------------------

KeyIndex::Leaf *KeyIndex::leaf_for(const IndexKey &key, Path *path, LeafUse use) const {
    void *node = root_;
    for (int height = height_; height > 0; --height) {
        auto *inner = static_cast<Inner *>(node);
        prefetch_array(inner->prefixes);
        prefetch_array(inner->children);
        int child = child_for(kind_, *inner, key);
        path->child[height] = static_cast<std::uint8_t>(child);
        node = inner->children[child];
    }
    auto *leaf = static_cast<Leaf *>(node);
    // The items too: the search ends in one of them, a lookup's answer.
    prefetch_array(leaf->prefixes);
    prefetch_array(leaf->items);
    if (use == LeafUse::kErase) {
        // Read at the entry found (its node and parent) and moved from there on by the erase:
        // asked for now, their trips to memory overlap the one for the prefixes.
        prefetch_array(leaf->nodes);
        prefetch_array(leaf->parents);
        prefetch_array(leaf->keys);
        prefetch_array(leaf->hashes);
    }
    return leaf;
}

KeyIndex::Leaf *KeyIndex::first_leaf() const {
    void *node = root_;
    for (int height = height_; height > 0; --height) node = static_cast<Inner *>(node)->children[0];
    return static_cast<Leaf *>(node);
}

KeyIndex::Neighbours KeyIndex::neighbours(const IndexKey &key) const {
    return neighbours_in(key, LeafUse::kRead);
}

KeyIndex::Neighbours KeyIndex::neighbours_to_erase(const IndexKey &key) const {
    return neighbours_in(key, LeafUse::kErase);
}

KeyIndex::Neighbours KeyIndex::neighbours_in(const IndexKey &key, LeafUse use) const {
    Neighbours found;
    Leaf *leaf = leaf_for(key, &found.path, use);
    int slot = search(kind_, leaf->prefixes, leaf->keys, 0, leaf->count, key, false);
    found.place = Entry(leaf, slot);
    if (slot > 0)
        found.below = Entry(leaf, slot - 1);
    else if (leaf->previous != nullptr)
        found.below = Entry(leaf->previous, leaf->previous->count - 1);
    if (slot == leaf->count) {
        leaf = leaf->next;
        slot = 0;
    }
    if (leaf == nullptr) return found;
    if (compare_at(kind_, leaf->prefixes, leaf->keys, slot, key) != 0) {
        found.above = Entry(leaf, slot);
        return found;
    }
    found.match = Entry(leaf, slot);
    if (slot + 1 < leaf->count)
        found.above = Entry(leaf, slot + 1);
    else if (leaf->next != nullptr)
        found.above = Entry(leaf->next, 0);
    return found;
}

KeyIndex::Entry KeyIndex::find_node_near(Entry from, cl_object node, bool backwards,
                                         int limit) const {
    Leaf *leaf = from.leaf_;
    int slot = from.slot_;
    while (limit-- > 0) {
        if (backwards) {
            if (--slot < 0) {
                leaf = leaf->previous;
                if (leaf == nullptr) return Entry();
                slot = leaf->count - 1;
            }
        } else if (++slot >= leaf->count) {
            leaf = leaf->next;
            if (leaf == nullptr) return Entry();
            slot = 0;
        }
        if (leaf->nodes[slot] == node) return Entry(leaf, slot);
    }
    return Entry();
}

cl_object KeyIndex::item_of(const IndexKey &key) const {
    const KeyHash::Slot *slot = hash_.find(kind_, key, hash_of(key));
    return slot != nullptr ? slot->item : nullptr;
}

KeyIndex::Entry KeyIndex::first(Path *path) const {
    if (path != nullptr) *path = Path{};
    Leaf *leaf = first_leaf();
    return leaf->count > 0 ? Entry(leaf, 0) : Entry();
}

KeyIndex::Entry KeyIndex::last() const {
    void *node = root_;
    for (int height = height_; height > 0; --height) {
        auto *inner = static_cast<Inner *>(node);
        node = inner->children[inner->count - 1];
    }
    auto *leaf = static_cast<Leaf *>(node);
    return leaf->count > 0 ? Entry(leaf, leaf->count - 1) : Entry();
}

KeyIndex::Entry KeyIndex::next(Entry entry) {
    if (entry.slot_ + 1 < entry.leaf_->count) return Entry(entry.leaf_, entry.slot_ + 1);
    Leaf *leaf = entry.leaf_->next;
    return leaf != nullptr ? Entry(leaf, 0) : Entry();
}

KeyIndex::Entry KeyIndex::previous(Entry entry) {
    if (entry.slot_ > 0) return Entry(entry.leaf_, entry.slot_ - 1);
    Leaf *leaf = entry.leaf_->previous;
    return leaf != nullptr ? Entry(leaf, leaf->count - 1) : Entry();
}

std::size_t KeyIndex::rank(const IndexKey &key) const {
    std::size_t below = 0;
    const void *node = root_;
    for (int height = height_; height > 0; --height) {
        const auto *inner = static_cast<const Inner *>(node);
        int child = child_for(kind_, *inner, key);
        for (int i = 0; i < child; ++i) below += inner->sizes[i];
        node = inner->children[child];
    }
    const auto *leaf = static_cast<const Leaf *>(node);
    return below + search(kind_, leaf->prefixes, leaf->keys, 0, leaf->count, key, false);
}

KeyIndex::Entry KeyIndex::at_rank(std::size_t rank) const {
    if (rank >= size_) return Entry();
    void *node = root_;
    for (int height = height_; height > 0; --height) {
        auto *inner = static_cast<Inner *>(node);
        int child = 0;
        while (child + 1 < inner->count && rank >= inner->sizes[child])
            rank -= inner->sizes[child++];
        node = inner->children[child];
    }
    return Entry(static_cast<Leaf *>(node), static_cast<int>(rank));
}

// ---------------------------------------------------------------------------------------------
// Spares: the nodes and the separator copy made ahead, so that a change allocates nothing.
// ---------------------------------------------------------------------------------------------

KeyIndex::Leaf *KeyIndex::take_leaf() {
    Leaf *leaf = spare_leaf_;
    if (leaf == nullptr) return allocate<Leaf>();
    spare_leaf_ = nullptr;
    return leaf;
}

KeyIndex::Inner *KeyIndex::take_inner() {
    if (spare_inner_count_ == 0) return allocate<Inner>();
    Inner *inner = spare_inners_[--spare_inner_count_];
    spare_inners_[spare_inner_count_] = nullptr;
    return inner;
}

IndexKey KeyIndex::separator(const IndexKey &key) {
    if (kind_ != KeyKind::kString) return key;
    cl_object copy = key.key == separator_source_ ? separator_copy_ : cl_copy_seq(key.key);
    separator_source_ = separator_copy_ = nullptr;
    return IndexKey{key.prefix, copy};
}

void KeyIndex::reserve_for_erase() {
    if (spare_leaf_ == nullptr) spare_leaf_ = allocate<Leaf>();
}

void KeyIndex::reserve_for_insert(KeyKind kind, const IndexKey &key, Entry place) {
    reserve_for_erase();
    // Growing the hash moves every slot: cut short, it leaves the index marked as changing.
    if (hash_on_) {
        begin_change();
        hash_.reserve(size_ + 1);
        end_change();
    }
    // A split of every level and a new root above them.
    while (spare_inner_count_ < height_ + 1 && spare_inner_count_ < kMaxSpareInners)
        spare_inners_[spare_inner_count_++] = allocate<Inner>();
    if (kind != KeyKind::kString) return;
    const Leaf *leaf = place.leaf_;
    if (leaf->count < kLeafCapacity) return;
    int slot = place.slot_;
    SplitPoint split = leaf->split(slot);
    // The first key of the new right leaf: the new one if it lands there first, else the
    // first old one that moves.
    cl_object first_right =
        !split.new_entry_stays && slot == split.stay ? key.key : leaf->keys[split.stay];
    if (separator_source_ == first_right) return;
    separator_copy_ = cl_copy_seq(first_right);
    separator_source_ = first_right;
}

// ---------------------------------------------------------------------------------------------
// Insert
// ---------------------------------------------------------------------------------------------

void KeyIndex::insert_at(Entry place, const Path &path, const IndexKey &key, cl_object node,
                         cl_object parent) {
    if (place.leaf_->count == kLeafCapacity) {
        Place at{&path, place.slot_};
        insert_placed(&at, key, node, parent);
        return;
    }
    place.leaf_->put(place.slot_, key, node, parent);
    hash_put(key, node, place.leaf_, place.slot_);
    count_along(path, true);
    ++size_;
}

void KeyIndex::insert(const IndexKey &key, cl_object node, cl_object parent) {
    if (hash_on_) hash_.reserve(size_ + 1);
    insert_placed(nullptr, key, node, parent);
}

void KeyIndex::insert_placed(const Place *at, const IndexKey &key, cl_object node,
                             cl_object parent) {
    IndexKey split_key;
    void *sibling = insert_into(root_, height_, at, key, node, parent, &split_key);
    ++size_;
    if (sibling == nullptr) return;
    Inner *root = take_inner();
    ++inners_;
    root->children[0] = root_;
    root->sizes[0] = entries_under(root_, height_);
    root->count = 1;
    root->put(1, split_key, sibling, entries_under(sibling, height_));
    root_ = root;
    ++height_;
}

// Inserts into the subtree at node; if node had to split, returns its new right sibling and
// the sibling's separator. Where a node that overflows splits is split_point's rule.
void *KeyIndex::insert_into(void *node, int height, const Place *at, const IndexKey &key,
                            cl_object tree_node, cl_object parent, IndexKey *split_key) {
    if (height == 0) {
        auto *leaf = static_cast<Leaf *>(node);
        int slot = at != nullptr
                       ? at->slot
                       : search(kind_, leaf->prefixes, leaf->keys, 0, leaf->count, key, false);
        if (leaf->count < kLeafCapacity) {
            leaf->put(slot, key, tree_node, parent);
            hash_put(key, tree_node, leaf, slot);
            return nullptr;
        }
        SplitPoint split = leaf->split(slot);
        Leaf *right = take_leaf();
        ++leaves_;
        right->move(0, *leaf, split.stay, kLeafCapacity - split.stay);
        right->count = kLeafCapacity - split.stay;
        leaf->vacate(split.stay, kLeafCapacity);
        leaf->count = split.stay;
        Leaf *taker = split.new_entry_stays ? leaf : right;
        int taken = split.new_entry_stays ? slot : slot - split.stay;
        taker->put(taken, key, tree_node, parent);
        hash_put(key, tree_node, taker, taken);
        right->next = leaf->next;
        right->previous = leaf;
        if (leaf->next != nullptr) leaf->next->previous = right;
        leaf->next = right;
        *split_key = separator(IndexKey{right->prefixes[0], right->keys[0]});
        return right;
    }

    auto *inner = static_cast<Inner *>(node);
    int child = at != nullptr ? at->path->child[height] : child_for(kind_, *inner, key);
    IndexKey child_split;
    void *new_child =
        insert_into(inner->children[child], height - 1, at, key, tree_node, parent, &child_split);
    if (new_child == nullptr) {
        ++inner->sizes[child];
        return nullptr;
    }
    inner->sizes[child] = entries_under(inner->children[child], height - 1);
    std::size_t new_size = entries_under(new_child, height - 1);
    int slot = child + 1;
    if (inner->count < kInnerCapacity) {
        inner->put(slot, child_split, new_child, new_size);
        return nullptr;
    }
    SplitPoint split = inner->split(slot);
    Inner *right = take_inner();
    ++inners_;
    right->move(0, *inner, split.stay, kInnerCapacity - split.stay);
    right->count = kInnerCapacity - split.stay;
    inner->vacate(split.stay, kInnerCapacity);
    inner->count = split.stay;
    if (split.new_entry_stays)
        inner->put(slot, child_split, new_child, new_size);
    else
        right->put(slot - split.stay, child_split, new_child, new_size);
    // The right node's first separator moves up; it is not needed below.
    *split_key = IndexKey{right->prefixes[0], right->keys[0]};
    right->keys[0] = nullptr;
    return right;
}

// ---------------------------------------------------------------------------------------------
// Erase
// ---------------------------------------------------------------------------------------------

void KeyIndex::erase(Entry entry, const Path &path) {
    // Within a leaf that keeps other entries no inner node changes.
    if (entry.leaf_->count > 1) {
        hash_forget(entry.leaf_, entry.slot_);
        entry.leaf_->remove(entry.slot_);
        count_along(path, false);
        --size_;
        return;
    }
    Place at{&path, entry.slot_};
    erase_placed(&at, entry.key());
}

bool KeyIndex::erase(const IndexKey &key) {
    return erase_placed(nullptr, key);
}

bool KeyIndex::erase_placed(const Place *at, const IndexKey &key) {
    bool found = false;
    bool emptied = erase_from(root_, height_, at, key, &found);
    if (!found) return false;
    --size_;
    if (emptied) {
        clear_keeping_kind();
        return true;
    }
    while (height_ > 0 && static_cast<Inner *>(root_)->count == 1) {
        root_ = static_cast<Inner *>(root_)->children[0];
        --height_;
        --inners_;
    }
    return true;
}

// Removes key from the subtree at node; returns true if node is now empty.
bool KeyIndex::erase_from(void *node, int height, const Place *at, const IndexKey &key,
                          bool *found) {
    if (height == 0) {
        auto *leaf = static_cast<Leaf *>(node);
        int slot = at != nullptr
                       ? at->slot
                       : search(kind_, leaf->prefixes, leaf->keys, 0, leaf->count, key, false);
        if (slot == leaf->count ||
            (at == nullptr && compare_at(kind_, leaf->prefixes, leaf->keys, slot, key) != 0))
            return false;
        *found = true;
        hash_forget(leaf, slot);
        leaf->remove(slot);
        if (leaf->count > 0) return false;
        if (leaf->previous != nullptr) leaf->previous->next = leaf->next;
        if (leaf->next != nullptr) leaf->next->previous = leaf->previous;
        --leaves_;
        return true;
    }
    auto *inner = static_cast<Inner *>(node);
    int child = at != nullptr ? at->path->child[height] : child_for(kind_, *inner, key);
    if (!erase_from(inner->children[child], height - 1, at, key, found)) {
        if (*found) --inner->sizes[child];
        return false;
    }
    inner->remove(child);
    if (inner->count > 0) return false;
    --inners_;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Compaction
// ---------------------------------------------------------------------------------------------

void KeyIndex::compact_if_sparse() {
    // An index already marked stays so: it is not trusted whatever its layout.
    // The hash is laid out again with the leaves, smaller, once it is three quarters empty.
    constexpr std::size_t kSmallHash = 64;
    bool sparse_leaves = leaves_ > 8 && size_ * 4 < leaves_ * kLeafCapacity;
    bool sparse_hash = hash_on_ && hash_.capacity() > kSmallHash && size_ * 4 < hash_.capacity();
    if (in_change_ || (!sparse_leaves && !sparse_hash)) return;
    begin_change();
    rebuild();
    end_change();
}

// Lays the entries out again in full leaves, in place: they move towards the start of the
// leaf chain (an entry never moves past the one being read), the leaves left empty at the end
// are dropped, and the inner levels are built again over the leaves that remain. Allocates
// only the new inner nodes, their separators and two arrays for one level at a time.
void KeyIndex::rebuild() {
    if (size_ == 0) {
        clear_keeping_kind();
        return;
    }
    Leaf *first = first_leaf();
    Leaf *to = first;
    int to_slot = 0;
    for (Leaf *from = first; from != nullptr; from = from->next) {
        for (int slot = 0; slot < from->count; ++slot) {
            if (to_slot == kLeafCapacity) {
                to->count = kLeafCapacity;
                to = to->next;
                to_slot = 0;
            }
            if (to != from || to_slot != slot) to->move(to_slot, *from, slot, 1);
            ++to_slot;
        }
    }
    to->vacate(to_slot, kLeafCapacity);
    to->count = to_slot;
    to->next = nullptr;

    // The nodes of one level, left to right, and the smallest key under each, in collector
    // memory so that the new inner nodes stay alive while they are only listed there.
    std::size_t count = 0;
    for (Leaf *leaf = first; leaf != nullptr; leaf = leaf->next) ++count;
    leaves_ = count;
    inners_ = 0;
    auto **level = static_cast<void **>(ecl_alloc(count * sizeof(void *)));
    auto *smallest = static_cast<IndexKey *>(ecl_alloc(count * sizeof(IndexKey)));
    auto *entries = static_cast<std::size_t *>(ecl_alloc_atomic(count * sizeof(std::size_t)));
    std::size_t i = 0;
    for (Leaf *leaf = first; leaf != nullptr; leaf = leaf->next, ++i) {
        level[i] = leaf;
        smallest[i] = IndexKey{leaf->prefixes[0], leaf->keys[0]};
        entries[i] = leaf->count;
    }
    int height = 0;
    while (count > 1) {
        // As many inner nodes as it takes, each with as nearly the same number of children.
        std::size_t parents = (count + kInnerCapacity - 1) / kInnerCapacity;
        std::size_t at = 0;
        for (std::size_t p = 0; p < parents; ++p) {
            std::size_t children = (count - at) / (parents - p);
            Inner *inner = take_inner();
            ++inners_;
            std::size_t under = 0;
            for (std::size_t c = 0; c < children; ++c) {
                inner->children[c] = level[at + c];
                inner->sizes[c] = entries[at + c];
                under += entries[at + c];
                if (c > 0) {
                    // The smallest key of a subtree separates it at one level only, the lowest
                    // where it is not a first child, and gets its private copy there.
                    IndexKey key = separator(smallest[at + c]);
                    inner->prefixes[c] = key.prefix;
                    inner->keys[c] = key.key;
                }
            }
            inner->count = static_cast<int>(children);
            level[p] = inner;
            smallest[p] = smallest[at];
            entries[p] = under;
            at += children;
        }
        count = parents;
        ++height;
    }
    root_ = level[0];
    height_ = height;
    if (!hash_on_) return;
    hash_.reset_for(size_);
    for (Leaf *leaf = first; leaf != nullptr; leaf = leaf->next)
        for (int slot = 0; slot < leaf->count; ++slot)
            hash_.add(leaf->hashes[slot], leaf->items[slot]);
}

void KeyIndex::build_hash() {
    hash_.reset_for(size_);
    // A leaf at a time: its keys are asked for at once, then its entries' home slots, so that
    // the trips to memory for one leaf overlap instead of following one another.
    for (Leaf *leaf = first_leaf(); leaf != nullptr; leaf = leaf->next) {
        if (kind_ == KeyKind::kString)
            for (int slot = 0; slot < leaf->count; ++slot) __builtin_prefetch(leaf->keys[slot]);
        for (int slot = 0; slot < leaf->count; ++slot) {
            leaf->hashes[slot] = hash_of(IndexKey{leaf->prefixes[slot], leaf->keys[slot]});
            hash_.prefetch_home(leaf->hashes[slot]);
        }
        for (int slot = 0; slot < leaf->count; ++slot)
            hash_.add(leaf->hashes[slot], leaf->items[slot]);
    }
    hash_on_ = true;
}

void KeyIndex::drop_hash() {
    hash_on_ = false;
    hash_.release_table();
}

void KeyIndex::hash_put(const IndexKey &key, cl_object node, Leaf *leaf, int slot) {
    if (!hash_on_) return;
    std::uint64_t hash = hash_of(key);
    leaf->hashes[slot] = hash;
    hash_.add(hash, get_k(node));
}

void KeyIndex::hash_forget(const Leaf *leaf, int slot) {
    if (!hash_on_) return;
    if (KeyHash::Slot *found = hash_.find_same(leaf->items[slot], leaf->hashes[slot]))
        hash_.remove(found);
}

// ---------------------------------------------------------------------------------------------
// Verify
// ---------------------------------------------------------------------------------------------

// What a walk over the whole index has met so far.
struct KeyIndex::Census {
    const Leaf *last_leaf = nullptr;
    const IndexKey *last_key = nullptr;
    IndexKey last_key_storage{};
    std::size_t entries = 0;
    std::size_t leaves = 0;
    std::size_t inners = 0;
};

const char *KeyIndex::verify() const {
    if (height_ < 0) return "a negative height";
    if (size_ > 0 && kind_ != KeyKind::kString && kind_ != KeyKind::kReal)
        return "entries in an index of no key kind";
    Census census;
    if (const char *fault = verify_node(root_, height_, nullptr, nullptr, census)) return fault;
    if (census.last_leaf != nullptr && census.last_leaf->next != nullptr)
        return "the last leaf links to a next one";
    if (census.entries != size_) return "the size is not the number of entries";
    if (census.leaves != leaves_) return "the leaf count is not the number of leaves";
    if (census.inners != inners_) return "the inner node count is not the number of inner nodes";
    if (!hash_on_) return nullptr;
    if (hash_.size() != size_) return "the hash holds another number of entries";
    for (const Leaf *leaf = first_leaf(); leaf != nullptr; leaf = leaf->next)
        for (int slot = 0; slot < leaf->count; ++slot) {
            cl_object key = leaf->keys[slot];
            if (leaf->hashes[slot] != hash_of(IndexKey{leaf->prefixes[slot], key}))
                return "an entry with a wrong hash";
            if (hash_.find_same(leaf->items[slot], leaf->hashes[slot]) == nullptr)
                return "an entry's item missing from the hash";
        }
    return nullptr;
}

// Checks the subtree at node, all of whose keys must lie in [low, high) (null: unbounded),
// and adds what it holds to the census.
const char *KeyIndex::verify_node(const void *node, int height, const IndexKey *low,
                                  const IndexKey *high, Census &census) const {
    bool is_root = node == root_;
    if (height == 0) {
        const auto *leaf = static_cast<const Leaf *>(node);
        ++census.leaves;
        if (leaf->count < (is_root ? 0 : 1) || leaf->count > kLeafCapacity)
            return "a leaf with too few or too many entries";
        if (leaf->previous != census.last_leaf) return "a leaf whose previous link is wrong";
        if (census.last_leaf != nullptr && census.last_leaf->next != leaf)
            return "a leaf whose next link is wrong";
        census.last_leaf = leaf;
        for (int i = 0; i < leaf->count; ++i) {
            IndexKey key{leaf->prefixes[i], leaf->keys[i]};
            if (kind_of_key(key.key) != kind_) return "a key of another kind than the index's";
            if (index_key(kind_, key.key).prefix != key.prefix) return "a key with a wrong prefix";
            if (census.last_key != nullptr && compare_keys(kind_, *census.last_key, key) >= 0)
                return "keys out of order";
            if (low != nullptr && compare_keys(kind_, *low, key) > 0)
                return "a key below its separator";
            if (high != nullptr && compare_keys(kind_, key, *high) >= 0)
                return "a key not below the next separator";
            census.last_key_storage = key;
            census.last_key = &census.last_key_storage;
        }
        for (int i = leaf->count; i < kLeafCapacity; ++i)
            if (leaf->keys[i] != nullptr || leaf->nodes[i] != nullptr ||
                leaf->parents[i] != nullptr || leaf->items[i] != nullptr)
                return "a vacated leaf slot still holding a reference";
        census.entries += leaf->count;
        return nullptr;
    }
    const auto *inner = static_cast<const Inner *>(node);
    ++census.inners;
    if (inner->count < (is_root ? 2 : 1) || inner->count > kInnerCapacity)
        return "an inner node with too few or too many children";
    for (int i = 0; i < inner->count; ++i) {
        // Child i lies between separators i and i + 1 (child 0 has none of its own).
        IndexKey below{inner->prefixes[i], inner->keys[i]}, above{};
        if (i + 1 < inner->count) above = IndexKey{inner->prefixes[i + 1], inner->keys[i + 1]};
        const IndexKey *child_low = i == 0 ? low : &below;
        const IndexKey *child_high = i + 1 == inner->count ? high : &above;
        if (inner->children[i] == nullptr) return "an inner node missing a child";
        std::size_t entries_before = census.entries;
        if (const char *fault =
                verify_node(inner->children[i], height - 1, child_low, child_high, census))
            return fault;
        if (census.entries - entries_before != inner->sizes[i])
            return "an inner node whose count of a child's entries is wrong";
    }
    for (int i = inner->count; i < kInnerCapacity; ++i)
        if (inner->keys[i] != nullptr || inner->children[i] != nullptr || inner->sizes[i] != 0)
            return "a vacated inner slot still holding a reference";
    return nullptr;
}

}  // namespace tree01
