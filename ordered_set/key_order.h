// The order of keys that a set's index may rely on: strings by character code, as string< and
// string= order them, and real numbers by value, as < and = order them (equal values of other
// types, such as 1, 1.0 and 2/2, are one key). Each key also gets a 64-bit prefix whose
// unsigned order agrees with the key order wherever two prefixes differ, so that most
// comparisons inside the index never touch the key itself.
#pragma once

#include <ecl/ecl.h>

#include <cstdint>

#include "compare/string_order.h"

namespace tree01 {

enum class KeyKind : std::uint8_t {
    kNone,    // no key yet (an empty index)
    kString,  // every key a string, of either string type
    kReal,    // every key a real number: integers, ratios and floats other than NaN
    kOther,   // anything the index cannot order
};

// Whether a number is a real that < and = order totally: not a complex, not a NaN.
bool is_ordered_real(cl_object number);

inline KeyKind kind_of_key(cl_object key) {
    if (ECL_FIXNUMP(key)) return KeyKind::kReal;
    if (ECL_STRINGP(key)) return KeyKind::kString;
    if (!ECL_IMMEDIATE(key) && is_ordered_real(key)) return KeyKind::kReal;
    return KeyKind::kOther;
}

// The first eight characters as bytes, most significant first. A character of code 255 or
// more saturates its byte and every byte after it, so the mapping never reverses an order:
// prefixes that differ order their strings, and equal prefixes say nothing.
std::uint64_t string_prefix(cl_object string);
// The same prefix worked out one character at a time, the way string_prefix takes for wide
// strings, short ones and saturated bytes (and exposed so tests can hold the two ways equal).
std::uint64_t string_prefix_by_characters(cl_object string);

// The largest double at most the real x (x itself for a double), with zero unsigned, as the
// common measure of reals of every type. It never decreases as x grows and is the same for
// equal values, so prefixes built on it order reals wherever they differ. Fixnums and floats
// are worked out in place; integers and ratios beyond them may allocate, so callers reckon
// prefixes before a whole change (whole_change.h), never inside one.
double double_floor(cl_object x);

// A double's place in the unsigned order: the sign bit flipped for positive values, every bit
// for negative ones.
inline std::uint64_t ordered_bits(double d) {
    std::uint64_t bits = __builtin_bit_cast(std::uint64_t, d);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The largest double at most a fixnum, worked out on the integer's bits where converting
// would round, so that no floating-point exception is raised (the runtime may trap them).
inline double fixnum_floor(cl_fixnum n) {
    constexpr cl_fixnum kExact = cl_fixnum{1} << 53;
    if (n >= -kExact && n <= kExact) return static_cast<double>(n) + 0.0;
    std::uint64_t magnitude =
        n < 0 ? -static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    int top = 63 - __builtin_clzll(magnitude);
    int dropped = top - 52;
    std::uint64_t mantissa = magnitude >> dropped;
    // Below zero the floor rounds the magnitude up.
    if (n < 0 && (magnitude & ((std::uint64_t{1} << dropped) - 1)) != 0 &&
        ++mantissa == std::uint64_t{1} << 53) {
        mantissa >>= 1;
        ++top;
    }
    std::uint64_t bits =
        static_cast<std::uint64_t>(top + 1023) << 52 | (mantissa & ((std::uint64_t{1} << 52) - 1));
    return __builtin_bit_cast(double, n < 0 ? bits | std::uint64_t{1} << 63 : bits);
}

inline std::uint64_t real_prefix(cl_object x) {
    if (ECL_FIXNUMP(x)) return ordered_bits(fixnum_floor(ecl_fixnum(x)));
    if (ecl_t_of(x) == t_doublefloat) return ordered_bits(ecl_double_float(x) + 0.0);
    return ordered_bits(double_floor(x));
}

// Three-way comparison of two reals whose prefixes tie, as < and = order them.
int compare_reals(cl_object a, cl_object b);

// A key as the index orders it.
struct IndexKey {
    std::uint64_t prefix;
    cl_object key;
};

inline IndexKey index_key(KeyKind kind, cl_object key) {
    return IndexKey{kind == KeyKind::kString ? string_prefix(key) : real_prefix(key), key};
}

// The full comparison of two keys of `kind` whose prefixes tie.
inline int compare_tied_keys(KeyKind kind, cl_object a, cl_object b) {
    if (a == b) return 0;
    return kind == KeyKind::kString ? compare_strings(a, b) : compare_reals(a, b);
}

// Three-way comparison in the index's order; both keys are of `kind`.
inline int compare_keys(KeyKind kind, const IndexKey &a, const IndexKey &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return compare_tied_keys(kind, a.key, b.key);
}

}  // namespace tree01
