// Prefixes of string keys for the index.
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

}  // namespace tree01
