// The index orders keys by 64-bit prefixes and falls back to the full comparison only when
// prefixes tie, so a prefix must never reverse the order of two strings: a < b must give
// prefix(a) <= prefix(b). Strings here are built to hit the edges: bytes 0 and 255, codes
// above 255, lengths around eight, shared beginnings, both string types.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ecl_session.h"
#include "ordered_set/key_order.h"

namespace tree01::test {
namespace {

cl_object make_string(const std::vector<unsigned> &codes, bool wide) {
    cl_object string = wide ? ecl_alloc_simple_extended_string(codes.size())
                            : ecl_alloc_simple_base_string(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) ecl_char_set(string, i, codes[i]);
    return string;
}

TEST(KeyOrder, PrefixesNeverReverseTheStringOrder) {
    std::mt19937 random(3);
    const unsigned alphabet[] = {0, 1, 'a', 'b', 254, 255};
    auto random_codes = [&](bool wide) {
        std::vector<unsigned> codes(random() % 12);
        for (unsigned &code : codes)
            code = wide && random() % 6 == 0 ? 255 + random() % 3 : alphabet[random() % 6];
        return codes;
    };
    for (int i = 0; i < 20000; ++i) {
        bool wide_a = random() % 2, wide_b = random() % 2;
        std::vector<unsigned> a = random_codes(wide_a), b = random_codes(wide_b);
        if (random() % 3 == 0) {  // a prefix of b
            b.insert(b.begin(), a.begin(), a.end());
            wide_b = wide_b || wide_a;
        }
        cl_object x = make_string(a, wide_a), y = make_string(b, wide_b);
        int order = compare_strings(x, y);
        ASSERT_EQ(order, -compare_strings(y, x));
        ASSERT_EQ(order == 0, a == b);
        std::uint64_t px = string_prefix(x), py = string_prefix(y);
        // The eight-byte way, where it is taken, gives what the character way gives.
        ASSERT_EQ(px, string_prefix_by_characters(x)) << printed(x);
        ASSERT_EQ(py, string_prefix_by_characters(y)) << printed(y);
        // Order the prefixes as the strings are ordered, where they differ at all.
        std::uint64_t low = order <= 0 ? px : py, high = order <= 0 ? py : px;
        ASSERT_LE(low, high) << printed(x) << " " << printed(y);
        if (order == 0) {
            ASSERT_EQ(px, py);
        }
    }
}

// Known prefixes, first character most significant, through both ways of working them out
// (eight bytes at once for base strings of eight or more characters, else one at a time).
TEST(KeyOrder, PrefixesPutTheFirstCharacterFirst) {
    struct Case {
        std::vector<unsigned> codes;
        std::uint64_t prefix;
    };
    const Case kCases[] = {
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}, 0x6162636465666768u},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 0x6162636465666768u},
        {{'a', 'b'}, 0x6162000000000000u},
        {{}, 0},
        {{1, 0, 0, 0, 0, 0, 0, 0, 'z'}, 0x0100000000000000u},
        {{'a', 255, 'b', 'c', 'd', 'e', 'f', 'g'}, 0x61ffffffffffffffu},
    };
    for (const Case &c : kCases) {
        for (bool wide : {false, true}) {
            cl_object string = make_string(c.codes, wide);
            EXPECT_EQ(string_prefix(string), c.prefix) << printed(string) << " wide " << wide;
            EXPECT_EQ(string_prefix_by_characters(string), c.prefix) << printed(string);
        }
    }
}

}  // namespace
}  // namespace tree01::test
