// The key index costs a bounded number of bytes per item whatever order items come and go in:
// sorted input fills its nodes, and an index thinned out by deletions is rebuilt densely. The
// hash it keeps beside it while lookups pay for it costs a bounded number more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/ecl_session.h"

namespace tree01::test {
namespace {

constexpr double kMaxBytesPerItem = 96;
// 16-byte slots, a table at least three eighths full.
constexpr double kMaxHashBytesPerItem = 43;

double bytes_per_item(cl_object set) {
    const KeyIndex *index = index_of(set);
    if (index == nullptr || index->size() == 0) return -1;
    return static_cast<double>(index->bytes()) / index->size();
}

struct Order {
    const char *name;
    void (*arrange)(std::vector<long> &keys, std::mt19937 &random);
};

const Order kOrders[] = {
    {"random", [](std::vector<long> &k, std::mt19937 &r) { std::shuffle(k.begin(), k.end(), r); }},
    {"ascending", [](std::vector<long> &, std::mt19937 &) {}},
    {"descending", [](std::vector<long> &k, std::mt19937 &) { std::reverse(k.begin(), k.end()); }},
};

TEST(IndexMemory, BytesPerItemStayBounded) {
    static cl_object make_set = load_module(module_path("TREE01_FAS"));
    std::mt19937 random(7);
    for (const Order &order : kOrders) {
        for (bool strings : {false, true}) {
            std::vector<long> keys(100000);
            std::iota(keys.begin(), keys.end(), 0);
            order.arrange(keys, random);
            cl_object set = keep(cl_funcall(1, make_set));
            cl_object insert = symbol("insert"), remove = symbol("cl:delete");
            auto item = [&](long key) {
                if (!strings) return ecl_make_fixnum(key);
                char text[32];
                std::snprintf(text, sizeof text, "line-%09ld", key);
                return ecl_make_simple_base_string(text, -1);
            };
            for (long key : keys) cl_funcall(3, set, insert, item(key));
            ASSERT_TRUE(index_of(set)->has_hash()) << order.name;
            double full = bytes_per_item(set);
            // What bytes() counts must be what the index holds.
            EXPECT_EQ(index_fault(set), "") << order.name;
            // Thin it out to one item in twenty, in random order.
            std::shuffle(keys.begin(), keys.end(), random);
            for (std::size_t i = 0; i < keys.size() * 19 / 20; ++i)
                cl_funcall(3, set, remove, item(keys[i]));
            double thinned = bytes_per_item(set);
            EXPECT_FALSE(index_of(set)->has_hash()) << order.name;
            EXPECT_EQ(index_fault(set), "") << order.name;
            std::printf("%s %s: %.1f bytes per item full, %.1f after deletions\n", order.name,
                        strings ? "strings" : "fixnums", full, thinned);
            EXPECT_GT(full, 0) << "no index";
            EXPECT_LE(full, kMaxBytesPerItem + kMaxHashBytesPerItem) << order.name;
            EXPECT_LE(thinned, kMaxBytesPerItem) << order.name;
        }
    }
}

}  // namespace
}  // namespace tree01::test
