// A hash beside a set's key index, from each key the index holds to that entry's item: a
// lookup answers from it with about one trip to memory instead of a descent of the index. A
// slot holds the item and its key's hash, 16 bytes; the key is the item's own (compare.h).
//
// The slots live in collector memory that is not scanned: every item a slot names is also
// named by the index's leaves, which are scanned, so the slots keep nothing alive and cost the
// collector nothing to mark. The index keeps the hash in step with its entries in every edit
// it makes; an index whose change was cut short is never read again, hash included.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>
#include <cstdint>

#include "ordered_set/key_order.h"

namespace tree01 {

class KeyHash {
  public:
    struct Slot {
        std::uint64_t hash;
        cl_object item;  // null in an empty slot
    };

    // Keys the index holds as equal hash equally: reals by their prefix (equal values share
    // it), strings by every character code, whichever string type holds them.
    static std::uint64_t hash_of(KeyKind kind, const IndexKey &key);

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }
    std::size_t bytes() const { return capacity() * sizeof(Slot); }

    // The slot of the item whose key is key (hashing to `hash`), or null.
    Slot *find(KeyKind kind, const IndexKey &key, std::uint64_t hash) const;
    // The slot holding this very item (its key hashing to `hash`), or null: for items the
    // index already holds, found without comparing keys.
    Slot *find_same(cl_object item, std::uint64_t hash) const;

    // Room for `entries` entries, so that adding up to that many allocates nothing. Grows the
    // table, which allocates; call it before a whole change.
    void reserve(std::size_t entries);
    // Asks for the memory of the slot where a key of this hash is first looked for.
    void prefetch_home(std::uint64_t hash) const { __builtin_prefetch(slots_ + home(hash), 1); }
    // Adds an item whose key is not in the hash yet; room must have been reserved.
    void add(std::uint64_t hash, cl_object item);
    // Empties a slot found by find or find_same, moving later slots of its run back so that no
    // search stops short of them.
    void remove(Slot *slot);
    // Forgets every entry and the table with them; allocates nothing.
    void clear();
    // A table sized for `entries` and empty, ready to be filled again (allocates).
    void reset_for(std::size_t entries);
    // Forgets every entry and hands the table back to the collector at once.
    void release_table();

  private:
    std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash) & mask_; }
    void allocate_table(std::size_t capacity);
    static void release(Slot *table);

    Slot *slots_ = nullptr;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tree01
