// The B+ tree behind a set's key index. Leaves hold up to kLeafCapacity entries in key order
// and are chained both ways; inner nodes hold up to kInnerCapacity children, where the
// separator of child i (i > 0) is at most every key under it and above every key under child
// i - 1. Separators are private copies of keys, so a key changed after it left the set cannot
// misroute a search. Emptied leaves and inner nodes are unlinked; when the tree has become
// sparse it is rebuilt densely, which bounds its size per entry.
#include "ordered_set/key_index.h"

#include <cstring>
#include <new>

namespace tree01 {

namespace {
constexpr int kLeafCapacity = 32;
constexpr int kInnerCapacity = 32;

template <typename T>
T *allocate() {
    return new (ecl_alloc(sizeof(T))) T();
}
}  // namespace

struct KeyIndex::Leaf {
    int count = 0;
    Leaf *previous = nullptr;
    Leaf *next = nullptr;
    IndexEntry entries[kLeafCapacity];
};

struct KeyIndex::Inner {
    int count = 0;  // children
    IndexKey separators[kInnerCapacity];
    void *children[kInnerCapacity];
};

KeyIndex *KeyIndex::make() {
    auto *index = new (ecl_alloc(sizeof(KeyIndex))) KeyIndex();
    index->clear();
    return index;
}

void KeyIndex::clear() {
    root_ = allocate<Leaf>();
    height_ = 0;
    size_ = 0;
    leaves_ = 1;
    inners_ = 0;
    kind_ = KeyKind::kNone;
}

std::size_t KeyIndex::bytes() const {
    return sizeof(KeyIndex) + leaves_ * sizeof(Leaf) + inners_ * sizeof(Inner);
}

namespace {

// Position of the first entry of the leaf not below key.
template <typename Entries>
int lower_bound(KeyKind kind, const Entries &entries, int count, const IndexKey &key) {
    int low = 0, high = count;
    while (low < high) {
        int middle = (low + high) / 2;
        if (compare_keys(kind, entries[middle].key, key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// The child of an inner node that key belongs under.
int child_for(KeyKind kind, const IndexKey *separators, int count, const IndexKey &key) {
    int low = 1, high = count;  // find the last separator not above key
    while (low < high) {
        int middle = (low + high) / 2;
        if (compare_keys(kind, separators[middle], key) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low - 1;
}

}  // namespace

IndexKey KeyIndex::separator(const IndexKey &key) const {
    if (kind_ != KeyKind::kString) return key;
    return IndexKey{key.prefix, cl_copy_seq(key.key)};
}

const KeyIndex::Leaf *KeyIndex::leaf_for(const IndexKey &key) const {
    void *node = root_;
    for (int height = height_; height > 0; --height) {
        auto *inner = static_cast<Inner *>(node);
        node = inner->children[child_for(kind_, inner->separators, inner->count, key)];
    }
    return static_cast<const Leaf *>(node);
}

IndexEntry *KeyIndex::find(const IndexKey &key) const {
    IndexEntry *match;
    IndexEntry *below, *above;
    neighbours(key, &below, &match, &above);
    return match;
}

void KeyIndex::neighbours(const IndexKey &key, IndexEntry **below, IndexEntry **match,
                          IndexEntry **above) const {
    auto *leaf = const_cast<Leaf *>(leaf_for(key));
    int slot = lower_bound(kind_, leaf->entries, leaf->count, key);
    *match = nullptr;
    *below = nullptr;
    *above = nullptr;
    if (slot > 0) {
        *below = &leaf->entries[slot - 1];
    } else if (leaf->previous != nullptr) {
        *below = &leaf->previous->entries[leaf->previous->count - 1];
    }
    const Leaf *here = leaf;
    int at = slot;
    if (at == here->count) {
        here = here->next;
        at = 0;
    }
    if (here == nullptr) return;
    IndexEntry *candidate = const_cast<IndexEntry *>(&here->entries[at]);
    if (compare_keys(kind_, candidate->key, key) == 0) {
        *match = candidate;
        if (at + 1 < here->count)
            *above = const_cast<IndexEntry *>(&here->entries[at + 1]);
        else if (here->next != nullptr)
            *above = &here->next->entries[0];
    } else {
        *above = candidate;
    }
}

IndexEntry *KeyIndex::first() const {
    void *node = root_;
    for (int height = height_; height > 0; --height) node = static_cast<Inner *>(node)->children[0];
    auto *leaf = static_cast<Leaf *>(node);
    return leaf->count > 0 ? &leaf->entries[0] : nullptr;
}

void KeyIndex::insert(const IndexEntry &entry) {
    IndexKey split_key;
    void *sibling = insert_into(root_, height_, entry, &split_key);
    ++size_;
    if (sibling == nullptr) return;
    Inner *root = allocate<Inner>();
    ++inners_;
    root->count = 2;
    root->children[0] = root_;
    root->children[1] = sibling;
    root->separators[1] = split_key;
    root_ = root;
    ++height_;
}

// Inserts into the subtree at node; if node had to split, returns its new right sibling and
// the sibling's separator.
void *KeyIndex::insert_into(void *node, int height, const IndexEntry &entry, IndexKey *split_key) {
    if (height == 0) {
        auto *leaf = static_cast<Leaf *>(node);
        int slot = lower_bound(kind_, leaf->entries, leaf->count, entry.key);
        if (leaf->count < kLeafCapacity) {
            std::memmove(&leaf->entries[slot + 1], &leaf->entries[slot],
                         (leaf->count - slot) * sizeof(IndexEntry));
            leaf->entries[slot] = entry;
            ++leaf->count;
            return nullptr;
        }
        // Full: lay out all entries with the new one, then share them out. Appending at the
        // far right (or left) end of the index leaves the old leaf full, so sorted input
        // fills leaves instead of leaving them half empty.
        IndexEntry all[kLeafCapacity + 1];
        std::memcpy(all, leaf->entries, slot * sizeof(IndexEntry));
        all[slot] = entry;
        std::memcpy(all + slot + 1, leaf->entries + slot,
                    (kLeafCapacity - slot) * sizeof(IndexEntry));
        int keep = (kLeafCapacity + 1) / 2;
        if (slot == kLeafCapacity && leaf->next == nullptr) keep = kLeafCapacity;
        if (slot == 0 && leaf->previous == nullptr) keep = 1;
        Leaf *right = allocate<Leaf>();
        ++leaves_;
        std::memcpy(leaf->entries, all, keep * sizeof(IndexEntry));
        leaf->count = keep;
        right->count = kLeafCapacity + 1 - keep;
        std::memcpy(right->entries, all + keep, right->count * sizeof(IndexEntry));
        right->next = leaf->next;
        right->previous = leaf;
        if (leaf->next != nullptr) leaf->next->previous = right;
        leaf->next = right;
        *split_key = separator(right->entries[0].key);
        return right;
    }

    auto *inner = static_cast<Inner *>(node);
    int child = child_for(kind_, inner->separators, inner->count, entry.key);
    IndexKey child_split;
    void *new_child = insert_into(inner->children[child], height - 1, entry, &child_split);
    if (new_child == nullptr) return nullptr;
    int slot = child + 1;
    if (inner->count < kInnerCapacity) {
        std::memmove(&inner->children[slot + 1], &inner->children[slot],
                     (inner->count - slot) * sizeof(void *));
        std::memmove(&inner->separators[slot + 1], &inner->separators[slot],
                     (inner->count - slot) * sizeof(IndexKey));
        inner->children[slot] = new_child;
        inner->separators[slot] = child_split;
        ++inner->count;
        return nullptr;
    }
    void *children[kInnerCapacity + 1];
    IndexKey separators[kInnerCapacity + 1];
    std::memcpy(children, inner->children, slot * sizeof(void *));
    std::memcpy(separators, inner->separators, slot * sizeof(IndexKey));
    children[slot] = new_child;
    separators[slot] = child_split;
    std::memcpy(children + slot + 1, inner->children + slot,
                (kInnerCapacity - slot) * sizeof(void *));
    std::memcpy(separators + slot + 1, inner->separators + slot,
                (kInnerCapacity - slot) * sizeof(IndexKey));
    int keep = (kInnerCapacity + 1) / 2;
    if (slot == kInnerCapacity) keep = kInnerCapacity;
    Inner *right = allocate<Inner>();
    ++inners_;
    std::memcpy(inner->children, children, keep * sizeof(void *));
    std::memcpy(inner->separators, separators, keep * sizeof(IndexKey));
    inner->count = keep;
    right->count = kInnerCapacity + 1 - keep;
    std::memcpy(right->children, children + keep, right->count * sizeof(void *));
    std::memcpy(right->separators, separators + keep, right->count * sizeof(IndexKey));
    *split_key = right->separators[0];
    return right;
}

bool KeyIndex::erase(const IndexKey &key) {
    bool found = false;
    bool emptied = erase_from(root_, height_, key, &found);
    if (!found) return false;
    --size_;
    if (emptied) {
        KeyKind kind = kind_;
        clear();
        kind_ = kind;
        return true;
    }
    while (height_ > 0 && static_cast<Inner *>(root_)->count == 1) {
        root_ = static_cast<Inner *>(root_)->children[0];
        --height_;
        --inners_;
    }
    // Rebuild once a quarter of the leaf space or less is in use.
    if (leaves_ > 8 && size_ * 4 < leaves_ * kLeafCapacity) rebuild();
    return true;
}

// Removes key from the subtree at node; returns true if node is now empty.
bool KeyIndex::erase_from(void *node, int height, const IndexKey &key, bool *found) {
    if (height == 0) {
        auto *leaf = static_cast<Leaf *>(node);
        int slot = lower_bound(kind_, leaf->entries, leaf->count, key);
        if (slot == leaf->count || compare_keys(kind_, leaf->entries[slot].key, key) != 0)
            return false;
        *found = true;
        --leaf->count;
        std::memmove(&leaf->entries[slot], &leaf->entries[slot + 1],
                     (leaf->count - slot) * sizeof(IndexEntry));
        leaf->entries[leaf->count] = IndexEntry{};
        if (leaf->count > 0) return false;
        if (leaf->previous != nullptr) leaf->previous->next = leaf->next;
        if (leaf->next != nullptr) leaf->next->previous = leaf->previous;
        --leaves_;
        return true;
    }
    auto *inner = static_cast<Inner *>(node);
    int child = child_for(kind_, inner->separators, inner->count, key);
    if (!erase_from(inner->children[child], height - 1, key, found)) return false;
    --inner->count;
    std::memmove(&inner->children[child], &inner->children[child + 1],
                 (inner->count - child) * sizeof(void *));
    std::memmove(&inner->separators[child], &inner->separators[child + 1],
                 (inner->count - child) * sizeof(IndexKey));
    inner->children[inner->count] = nullptr;
    if (inner->count > 0) return false;
    --inners_;
    return true;
}

// Lays the entries out again in full leaves, bottom up.
void KeyIndex::rebuild() {
    void *node = root_;
    for (int height = height_; height > 0; --height) node = static_cast<Inner *>(node)->children[0];
    const Leaf *leaf = static_cast<const Leaf *>(node);
    std::size_t count = size_;
    auto *entries = static_cast<IndexEntry *>(ecl_alloc(count * sizeof(IndexEntry) + 1));
    std::size_t n = 0;
    for (; leaf != nullptr; leaf = leaf->next) {
        std::memcpy(entries + n, leaf->entries, leaf->count * sizeof(IndexEntry));
        n += leaf->count;
    }
    KeyKind kind = kind_;
    clear();
    kind_ = kind;
    // Appending in order fills every leaf but the last.
    for (std::size_t i = 0; i < n; ++i) insert(entries[i]);
}

}  // namespace tree01
