// The index orders keys by 64-bit prefixes and falls back to the full comparison only when
// prefixes tie, so a prefix must never reverse the order of two keys: a < b must give
// prefix(a) <= prefix(b), and equal keys equal prefixes. Strings here are built to hit the
// edges: bytes 0 and 255, codes above 255, lengths around eight, shared beginnings, both
// string types. Reals: every type, equal values of different types, neighbours closer than a
// double can tell apart, and values beyond the doubles' range.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/unit/ecl_session.h"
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

// Every pair of reals, ordered by the index's comparison, in the order that < and = give.
TEST(KeyOrder, RealKeysOrderAsTheRuntimeComparesThem) {
    cl_object reals = eval(
        "(let ((big (expt 2 70)) (third 1/3))"
        " (nconc"
        "  (list 0 -0.0 0.0d0 1 1.0 1.0d0 1.0l0 2/2 -1 third (float third 1d0) (float third 1f0)"
        "        (float third 1l0) 0.1d0 0.1f0 0.1l0 1/10 (expt 2 53) (1+ (expt 2 53))"
        "        (float (expt 2 53) 1d0) (1- (expt 2 53)) most-positive-fixnum"
        "        most-negative-fixnum (1+ most-positive-fixnum) (1- most-negative-fixnum)"
        "        big (1+ big) (- big) (- -1 big) (float big 1d0) (/ (1+ (* 3 big)) 3)"
        "        (expt 10 400) (- (expt 10 400)) (/ (expt 10 400)) (- (/ (expt 10 400)))"
        "        (/ 1 (expt 2 1074)) (/ 3 (expt 2 1076)) least-positive-double-float"
        "        least-negative-double-float most-positive-double-float"
        "        (1+ (rational most-positive-double-float)) most-negative-double-float"
        "        most-positive-long-float ext:double-float-positive-infinity"
        "        ext:double-float-negative-infinity ext:single-float-positive-infinity"
        "        22/7 -22/7 (float 22/7 1d0) 7/2 3.5 -7/2)"
        // Large fixnums of either sign, whose doubles round, beside those doubles.
        "  (let ((*random-state* (make-random-state 7)))"
        "    (loop repeat 40 for n = (- (random (expt 2 62)) (expt 2 61))"
        "          collect n collect (float n 1d0) collect (1+ n))))");
    cl_object less = eval("#'<"), same = eval("#'=");
    for (cl_object a = reals; !Null(a); a = ECL_CONS_CDR(a)) {
        cl_object x = ECL_CONS_CAR(a);
        ASSERT_EQ(kind_of_key(x), KeyKind::kReal) << printed(x);
        for (cl_object b = reals; !Null(b); b = ECL_CONS_CDR(b)) {
            cl_object y = ECL_CONS_CAR(b);
            int runtime = !Null(cl_funcall(3, same, x, y))   ? 0
                          : !Null(cl_funcall(3, less, x, y)) ? -1
                                                             : 1;
            IndexKey kx = index_key(KeyKind::kReal, x), ky = index_key(KeyKind::kReal, y);
            ASSERT_EQ(compare_keys(KeyKind::kReal, kx, ky), runtime)
                << printed(x) << " and " << printed(y);
            if (runtime < 0) {
                ASSERT_LE(kx.prefix, ky.prefix) << printed(x) << " " << printed(y);
            }
            if (runtime == 0) {
                ASSERT_EQ(kx.prefix, ky.prefix) << printed(x) << " " << printed(y);
            }
        }
    }
}

// What the index cannot order stays out of it: a NaN of any float type, a complex number.
TEST(KeyOrder, NaNsAndComplexNumbersAreNoRealKeys) {
    for (const char *form : {"(ext:nan)", "(coerce (ext:nan) 'single-float)",
                             "(coerce (ext:nan) 'long-float)", "#C(1 2)", "#C(1.0 0.0)"}) {
        EXPECT_EQ(kind_of_key(eval(form)), KeyKind::kOther) << form;
    }
}

}  // namespace
}  // namespace tree01::test
