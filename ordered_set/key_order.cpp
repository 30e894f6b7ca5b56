// Prefixes of string and real keys for the index, and the order of reals whose prefixes tie.
#include "ordered_set/key_order.h"

#include <bit>
#include <cstring>

namespace tree01 {

namespace {

// Whether any byte of v is 0xff.
bool has_saturated_byte(std::uint64_t v) {
    std::uint64_t inverted = ~v;
    return ((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) != 0;
}

}  // namespace

std::uint64_t string_prefix(cl_object string) {
    StringView view(string);
    if (!view.wide && view.length >= 8) {
        // The common case, eight bytes at once; the first must end up the most significant.
        std::uint64_t bytes;
        std::memcpy(&bytes, view.chars, 8);
        if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
        if (!has_saturated_byte(bytes)) return bytes;
    }
    return string_prefix_by_characters(string);
}

std::uint64_t string_prefix_by_characters(cl_object string) {
    StringView view(string);
    std::uint64_t prefix = 0;
    for (cl_index i = 0; i < 8; ++i) {
        std::uint32_t byte = 0;  // past the end: shorter strings order first
        if (i < view.length) {
            std::uint32_t code = view[i];
            if (code >= 255) {
                // Saturate this byte and all after it (shifting in 8 - i bytes of ones).
                for (; i < 8; ++i) prefix = prefix << 8 | 0xff;
                return prefix;
            }
            byte = code;
        }
        prefix = prefix << 8 | byte;
    }
    return prefix;
}

bool is_ordered_real(cl_object number) {
    switch (ecl_t_of(number)) {
        case t_fixnum:
        case t_bignum:
        case t_ratio:
            return true;
        case t_singlefloat:
            return !__builtin_isnan(ecl_single_float(number));
        case t_doublefloat:
            return !__builtin_isnan(ecl_double_float(number));
#ifdef ECL_LONG_FLOAT
        case t_longfloat:
            return !__builtin_isnan(ecl_long_float(number));
#endif
        default:
            return false;
    }
}

namespace {

// The module needs nothing but the runtime and the C library, so the few operations on doubles
// that the maths library offers are done here on their bits.

// The next double towards minus infinity (minus infinity and NaN stay), or towards plus
// infinity.
double next_down(double d) {
    if (d == 0) return -__builtin_bit_cast(double, std::uint64_t{1});
    std::uint64_t bits = __builtin_bit_cast(std::uint64_t, d);
    if (d == -__builtin_inf() || d != d) return d;
    return __builtin_bit_cast(double, d > 0 ? bits - 1 : bits + 1);
}

double next_up(double d) {
    return -next_down(-d);
}

// d times two to the power e, in steps that stay within the range of normal doubles.
double scale(double d, cl_fixnum e) {
    auto power = [](int p) {  // 2^p for -1022 <= p <= 1023
        return __builtin_bit_cast(double, static_cast<std::uint64_t>(p + 1023) << 52);
    };
    for (; e > 1000; e -= 1000) d *= power(1000);
    for (; e < -1000; e += 1000) d *= power(-1000);
    return d * power(static_cast<int>(e));
}

// A double within a few units in the last place of the integer or ratio x (an infinity or a
// zero beyond the doubles' range), by no operation that could signal: x scaled to an integer
// of about 59 bits, and scaled back.
double approximate_rational(cl_object x) {
    cl_object numerator = x, denominator = ecl_make_fixnum(1);
    if (ecl_t_of(x) == t_ratio) {
        numerator = x->ratio.num;
        denominator = x->ratio.den;
    }
    cl_fixnum bits = static_cast<cl_fixnum>(ecl_integer_length(numerator)) -
                     static_cast<cl_fixnum>(ecl_integer_length(denominator));
    bool negative = ecl_minusp(numerator);
    // x lies between 2^(bits - 1) and 2^(bits + 1) in magnitude.
    constexpr double kLargest = __DBL_MAX__;
    if (bits > 1025) return negative ? -__builtin_inf() : kLargest;
    if (bits < -1100) return negative ? -0.0 : 0.0;
    // The quotient lies between 2^58 and 2^60 in magnitude, so it is a fixnum.
    cl_fixnum shift = 59 - bits;
    cl_object scaled = ecl_floor2(ecl_ash(numerator, shift), denominator);
    if (!ECL_FIXNUMP(scaled)) return 0.0;
    double mantissa = static_cast<double>(ecl_fixnum(scaled));
    // Scaled past the largest double the product would overflow, which may trap.
    if (bits >= 1024 && __builtin_fabs(mantissa) >= scale(1.0, 1083 - bits))
        return negative ? -__builtin_inf() : kLargest;
    return scale(mantissa, -shift);
}

int compare_with_double(double d, cl_object x) {
    return ecl_number_compare(ecl_make_double_float(d), x);
}

}  // namespace

double double_floor(cl_object x) {
    double d;
    switch (ecl_t_of(x)) {
        case t_fixnum:
            return fixnum_floor(ecl_fixnum(x));
        case t_singlefloat:
            return static_cast<double>(ecl_single_float(x)) + 0.0;
        case t_doublefloat:
            return ecl_double_float(x) + 0.0;
#ifdef ECL_LONG_FLOAT
        case t_longfloat: {
            long double value = ecl_long_float(x);
            // Beyond the doubles' range converting would overflow.
            constexpr double kLargest = __DBL_MAX__;
            if (value >= kLargest) return __builtin_isinf(value) ? value : kLargest;
            if (value < -static_cast<long double>(kLargest)) return -__builtin_inf();
            d = static_cast<double>(value);
            if (static_cast<long double>(d) > value) d = next_down(d);
            return d + 0.0;
        }
#endif
        default:
            break;
    }
    // Integers and ratios: an approximation, moved to the exact floor by the runtime's own
    // comparisons, which compare floats with rationals exactly.
    d = approximate_rational(x);
    while (compare_with_double(d, x) > 0) d = next_down(d);
    for (;;) {
        double up = next_up(d);  // +inf stays where it is
        if (up == d || compare_with_double(up, x) > 0) break;
        d = up;
    }
    return d + 0.0;
}

int compare_reals(cl_object a, cl_object b) {
    if (ECL_FIXNUMP(a) && ECL_FIXNUMP(b)) {
        cl_fixnum x = ecl_fixnum(a), y = ecl_fixnum(b);
        return x < y ? -1 : x > y;
    }
    return ecl_number_compare(a, b);
}

}  // namespace tree01
