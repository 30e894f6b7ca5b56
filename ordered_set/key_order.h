// The order of keys that a set's index may rely on: strings by character code, as string< and
// string= order them, and fixnums by value, as < and = do. Each key also gets a 64-bit prefix
// whose unsigned order agrees with the key order wherever two prefixes differ, so that most
// comparisons inside the index never touch the key itself.
#pragma once

#include <ecl/ecl.h>

#include <cstdint>

#include "compare/string_order.h"

namespace tree01 {

enum class KeyKind : std::uint8_t {
    kNone,    // no key yet (an empty index)
    kString,  // every key a string, of either string type
    kFixnum,  // every key a fixnum
    kOther,   // anything the index cannot order
};

inline KeyKind kind_of_key(cl_object key) {
    if (ECL_FIXNUMP(key)) return KeyKind::kFixnum;
    if (ECL_STRINGP(key)) return KeyKind::kString;
    return KeyKind::kOther;
}

// The first eight characters as bytes, most significant first. A character of code 255 or
// more saturates its byte and every byte after it, so the mapping never reverses an order:
// prefixes that differ order their strings, and equal prefixes say nothing.
std::uint64_t string_prefix(cl_object string);
// The same prefix worked out one character at a time, the way string_prefix takes for wide
// strings, short ones and saturated bytes (and exposed so tests can hold the two ways equal).
std::uint64_t string_prefix_by_characters(cl_object string);

// Fixnums map onto the unsigned order exactly.
inline std::uint64_t fixnum_prefix(cl_object fixnum) {
    return static_cast<std::uint64_t>(ecl_fixnum(fixnum)) ^ (std::uint64_t{1} << 63);
}

// A key as the index orders it.
struct IndexKey {
    std::uint64_t prefix;
    cl_object key;
};

inline IndexKey index_key(KeyKind kind, cl_object key) {
    return IndexKey{kind == KeyKind::kString ? string_prefix(key) : fixnum_prefix(key), key};
}

// Three-way comparison in the index's order; both keys are of `kind`.
inline int compare_keys(KeyKind kind, const IndexKey &a, const IndexKey &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return kind == KeyKind::kString ? compare_strings(a.key, b.key) : 0;
}

}  // namespace tree01
