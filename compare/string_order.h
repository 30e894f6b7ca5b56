// The order of strings by character code, as the runtime's string comparisons define it,
// computed straight from the characters of strings of either type.
#pragma once

#include <ecl/ecl.h>

#include <cstdint>

namespace tree01 {

// The characters of a string of either type, within its fill pointer.
struct StringView {
    const void *chars;
    cl_index length;
    bool wide;  // 32-bit characters rather than bytes

    explicit StringView(cl_object string)
        : chars(string->d.t == t_base_string ? static_cast<const void *>(string->base_string.self)
                                             : static_cast<const void *>(string->string.self)),
          length(string->base_string.fillp),
          wide(string->d.t != t_base_string) {}

    std::uint32_t operator[](cl_index i) const {
        return wide ? static_cast<const ecl_character *>(chars)[i]
                    : static_cast<const ecl_base_char *>(chars)[i];
    }
};

// Position of the first difference between a and b; a.length or b.length (whichever is
// shorter) if one is a prefix of the other.
cl_index mismatch(const StringView &a, const StringView &b);

// Three-way comparison of two strings by character code.
int compare_strings(cl_object a, cl_object b);

}  // namespace tree01
