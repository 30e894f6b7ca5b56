// String comparison by character code.
#include "compare/string_order.h"

#include <cstring>

namespace tree01 {

cl_index mismatch(const StringView &a, const StringView &b) {
    cl_index shorter = a.length < b.length ? a.length : b.length;
    if (!a.wide && !b.wide) {
        const auto *x = static_cast<const ecl_base_char *>(a.chars);
        const auto *y = static_cast<const ecl_base_char *>(b.chars);
        cl_index i = 0;
        // Eight bytes at a time while they agree.
        while (i + 8 <= shorter) {
            std::uint64_t u, v;
            // Copied with memcpy because the characters need not be aligned for a 64-bit load.
            std::memcpy(&u, x + i, 8);
            std::memcpy(&v, y + i, 8);
            // Equality ignores byte order; the loop below finds the differing byte within these
            // eight.
            if (u != v) break;
            i += 8;
        }
        while (i < shorter && x[i] == y[i]) ++i;
        return i;
    }
    // The two widths may differ, so operator[] widens each character to 32 bits.
    cl_index i = 0;
    while (i < shorter && a[i] == b[i]) ++i;
    return i;
}

int compare_strings(cl_object a, cl_object b) {
    StringView x(a), y(b);
    cl_index i = mismatch(x, y);
    // Only a mismatch inside both strings has characters to compare; "ab" against "abc" gives i =
    // 2 and falls through to the lengths.
    if (i < x.length && i < y.length) return x[i] < y[i] ? -1 : 1;
    if (x.length == y.length) return 0;
    return x.length < y.length ? -1 : 1;
}

}  // namespace tree01
