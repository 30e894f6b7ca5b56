// The hash beside the key index: open addressing with linear probing over a power-of-two
// table at most three quarters full, removal by moving the rest of a run back (no markers
// left behind), and a table twice the size once it would fill past that.
#include "ordered_set/key_hash.h"

#include <bit>
#include <cstring>

#include "compare/compare.h"

namespace tree01 {

namespace {

constexpr std::size_t kSmallestTable = 16;

// Spreads every bit of x over all of the result, the low bits above all, which pick the slot.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdu;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53u;
    x ^= x >> 33;
    return x;
}

// Strings are hashed eight characters at a time, each group folded into a word a character
// at a time (the word shifted up a byte, the code added in). For codes below 256 that is the
// group's bytes, most significant first, so a byte string and a string of wide characters
// holding the same codes hash alike.
std::uint64_t string_hash(cl_object string) {
    StringView view(string);
    std::uint64_t hash = mix(view.length + 0x9e3779b97f4a7c15u);
    cl_index i = 0;
    if (!view.wide) {
        const auto *bytes = static_cast<const unsigned char *>(view.chars);
        for (; i + 8 <= view.length; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            if constexpr (std::endian::native == std::endian::little)
                word = __builtin_bswap64(word);
            hash = (hash ^ word) * 0x9fb21c651e98df25u;
            hash ^= hash >> 29;
        }
    } else {
        for (; i + 8 <= view.length; i += 8) {
            std::uint64_t word = 0;
            for (cl_index j = i; j < i + 8; ++j) word = word << 8 ^ view[j];
            hash = (hash ^ word) * 0x9fb21c651e98df25u;
            hash ^= hash >> 29;
        }
    }
    if (i < view.length) {
        std::uint64_t word = 0;
        for (; i < view.length; ++i) word = word << 8 ^ view[i];
        hash = (hash ^ word) * 0x9fb21c651e98df25u;
    }
    return mix(hash);
}

}  // namespace

std::uint64_t KeyHash::hash_of(KeyKind kind, const IndexKey &key) {
    return kind == KeyKind::kString ? string_hash(key.key) : mix(key.prefix);
}

KeyHash::Slot *KeyHash::find(KeyKind kind, const IndexKey &key, std::uint64_t hash) const {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
        Slot &slot = slots_[i];
        if (slot.item == nullptr) return nullptr;
        if (slot.hash == hash && compare_tied_keys(kind, key_of(slot.item), key.key) == 0)
            return &slot;
    }
}

KeyHash::Slot *KeyHash::find_same(cl_object item, std::uint64_t hash) const {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
        Slot &slot = slots_[i];
        if (slot.item == nullptr) return nullptr;
        if (slot.item == item) return &slot;
    }
}

void KeyHash::allocate_table(std::size_t capacity) {
    // Not scanned: see key_hash.h for why nothing a slot names needs it.
    slots_ = static_cast<Slot *>(ecl_alloc_atomic(capacity * sizeof(Slot)));
    std::memset(static_cast<void *>(slots_), 0, capacity * sizeof(Slot));
    mask_ = capacity - 1;
}

void KeyHash::reserve(std::size_t entries) {
    if (slots_ != nullptr && entries * 4 <= capacity() * 3) return;
    std::size_t capacity = kSmallestTable;
    while (capacity < 2 * entries) capacity *= 2;
    Slot *old = slots_;
    std::size_t old_capacity = this->capacity();
    allocate_table(capacity);
    size_ = 0;
    for (std::size_t i = 0; i < old_capacity; ++i)
        if (old[i].item != nullptr) add(old[i].hash, old[i].item);
    release(old);
}

// Handing a table back at once spares the collector: memory given back counts against what
// was allocated since its last collection, so growing and shrinking the hash does not make it
// collect (and mark every set's nodes) sooner.
void KeyHash::release(Slot *table) {
    if (table != nullptr) ecl_dealloc(table);
}

void KeyHash::add(std::uint64_t hash, cl_object item) {
    std::size_t i = home(hash);
    while (slots_[i].item != nullptr) i = (i + 1) & mask_;
    slots_[i] = Slot{hash, item};
    ++size_;
}

void KeyHash::remove(Slot *slot) {
    std::size_t hole = static_cast<std::size_t>(slot - slots_);
    for (std::size_t next = (hole + 1) & mask_; slots_[next].item != nullptr;
         next = (next + 1) & mask_) {
        // The entry at next may fill the hole unless its home lies after the hole, up to next
        // (going round the table's end).
        std::size_t from_home = (next - home(slots_[next].hash)) & mask_;
        std::size_t from_hole = (next - hole) & mask_;
        if (from_home >= from_hole) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{};
    --size_;
}

void KeyHash::clear() {
    slots_ = nullptr;
    mask_ = 0;
    size_ = 0;
}

// The table is forgotten before it is handed back: an interrupt in between leaves it to the
// collector, never handed back twice.
void KeyHash::release_table() {
    Slot *table = slots_;
    clear();
    release(table);
}

void KeyHash::reset_for(std::size_t entries) {
    release_table();
    // Between three eighths and three quarters full: as full as a table just grown, at most.
    std::size_t capacity = kSmallestTable;
    while (capacity * 3 < entries * 4) capacity *= 2;
    allocate_table(capacity);
}

}  // namespace tree01
