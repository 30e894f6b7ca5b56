// Prefixes of string keys for the index.
#include "ordered_set/key_order.h"

namespace tree01 {

std::uint64_t string_prefix(cl_object string) {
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
