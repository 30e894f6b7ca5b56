// The load-time sorter's ordering of lines (module/line_order.h), of strings and of lines held
// as bytes, against a plain stable sort:
// the first occurrence of each distinct line, in string< order, for lines that share long
// prefixes, differ only past 8 or 96 characters, hold NUL and high bytes, and for inputs big
// enough to be split among threads; and for strings with characters wider than a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "tests/unit/ecl_session.h"
#include "tests/unit/param_names.h"
#include "module/line_order.h"

namespace tree01::test {
namespace {

using Text = std::vector<ecl_character>;

cl_object lisp_line(const Text &text) {
    bool narrow = std::all_of(text.begin(), text.end(), [](ecl_character c) { return c < 256; });
    cl_object line = narrow ? ecl_alloc_simple_base_string(text.size())
                            : ecl_alloc_simple_extended_string(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) ecl_char_set(line, i, text[i]);
    return line;
}

std::vector<std::uint32_t> expected_order(const std::vector<Text> &texts) {
    std::vector<std::uint32_t> positions(texts.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
    std::vector<std::uint32_t> first;
    for (std::size_t i = 0; i < positions.size(); ++i)
        if (i == 0 || texts[positions[i]] != texts[positions[i - 1]]) first.push_back(positions[i]);
    return first;
}

// Sorts by the module; with `drop_first`, after dropping the repeats as the sorter does while
// it reads, checking that what is kept is the first occurrences in reading order. Returns the
// reading positions of the first occurrences in sorted order.
std::vector<std::uint32_t> sorted_by_module(const std::vector<Text> &texts, bool drop_first) {
    const std::size_t count = texts.size();
    // The lines are kept in a vector the collector scans, as the sorter keeps them.
    cl_object kept = keep(eval("(make-array " + std::to_string(count) + ")"));
    cl_object read = keep(eval("(make-array " + std::to_string(count) + ")"));
    std::vector<LineKey> keys(count);
    bool base_strings = true;
    for (std::size_t i = 0; i < count; ++i) {
        cl_object line = lisp_line(texts[i]);
        kept->vector.self.t[i] = read->vector.self.t[i] = line;
        keys[i] = line_key(line, static_cast<std::uint32_t>(i));
        base_strings = base_strings && ecl_t_of(line) == t_base_string;
    }
    std::vector<std::uint32_t> reading_position(count);
    std::iota(reading_position.begin(), reading_position.end(), 0);
    std::size_t left = count;
    if (drop_first) {
        left = drop_repeated_lines(kept->vector.self.t, keys.data(), count, base_strings);
        reading_position = expected_order(texts);
        std::sort(reading_position.begin(), reading_position.end());
        EXPECT_EQ(left, reading_position.size());
        for (std::size_t j = 0; j < left && j < reading_position.size(); ++j) {
            cl_object line = kept->vector.self.t[j];
            EXPECT_EQ(line, read->vector.self.t[reading_position[j]]) << "kept line " << j;
            LineKey fresh = line_key(line, static_cast<std::uint32_t>(j));
            EXPECT_TRUE(keys[j].prefix == fresh.prefix && keys[j].position == fresh.position &&
                        keys[j].size == fresh.size)
                << "record of kept line " << j;
        }
        if (left != reading_position.size()) return {};
    }
    std::vector<std::uint32_t> first(left);
    first.resize(
        order_distinct_lines(kept->vector.self.t, keys.data(), left, base_strings, first.data()));
    for (std::uint32_t &position : first) position = reading_position[position];
    return first;
}

// Lines over a few characters (so that many are equal or share prefixes), with lengths around
// the 8-character words the sort reads; some start with one long shared stem.
std::vector<Text> random_texts(std::size_t count, std::uint32_t seed, bool wide) {
    std::mt19937 random(seed);
    const ecl_character alphabet[] = {0, 'a', 'b', 255, wide ? 0x3b1 : 'c'};
    Text stem(120, 'x');
    stem[100] = 'y';
    std::vector<Text> texts(count);
    for (Text &text : texts) {
        if (random() % 4 == 0) text = Text(stem.begin(), stem.begin() + 90 + random() % 30);
        std::size_t length = random() % 20;
        for (std::size_t i = 0; i < length; ++i) text.push_back(alphabet[random() % 5]);
    }
    return texts;
}

struct OrderCase {
    const char *name;
    std::vector<Text> texts;
};

std::vector<OrderCase> order_cases() {
    std::vector<Text> by_length;  // a, aa, aaa, ... and the same with NULs: prefixes first
    for (std::size_t n = 0; n < 20; ++n) {
        by_length.push_back(Text(n, 'a'));
        by_length.push_back(Text(n, 0));
    }
    std::vector<Text> descending;
    for (int n = 999; n >= 0; --n) {
        std::string digits = std::to_string(n);
        descending.push_back(Text(digits.begin(), digits.end()));
    }
    // Many copies of two lines that share their first word and, but for its length, their
    // second, padded with NUL as a word is: the sort steps past a shared word in one pass, but
    // only when every line goes on past it.
    std::vector<Text> on_words;
    const std::string word_lines[] = {"abcdefghabcdefg", std::string("abcdefghabcdefg\0", 16)};
    for (int copy = 0; copy < 40; ++copy)
        for (const std::string &line : word_lines)
            on_words.push_back(Text(line.begin(), line.end()));
    return {{"none", {}},
            {"repeats ending within a word", on_words},
            {"one empty line", {Text{}}},
            {"prefixes and NULs", by_length},
            {"descending", descending},
            {"repeats and long stems", random_texts(3000, 1, false)},
            {"split among threads", random_texts(200000, 2, false)},
            {"wide characters", random_texts(3000, 3, true)}};
}

class LineOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(LineOrder, IsTheStableSortWithoutRepeats) {
    const std::vector<Text> &texts = GetParam().texts;
    EXPECT_EQ(sorted_by_module(texts, false), expected_order(texts));
}

TEST_P(LineOrder, StaysSoAfterRepeatsAreDropped) {
    const std::vector<Text> &texts = GetParam().texts;
    EXPECT_EQ(sorted_by_module(texts, true), expected_order(texts));
}

// The same lines held as bytes in one buffer, each followed by a terminator, as the command
// holds them: the records come back with the first occurrences in order at the front.
std::vector<std::uint32_t> sorted_as_held_bytes(const std::vector<Text> &texts) {
    std::vector<unsigned char> bytes;
    std::vector<HeldKey> keys;
    std::vector<std::uint64_t> offsets;
    for (const Text &text : texts) {
        offsets.push_back(bytes.size());
        for (ecl_character c : text) bytes.push_back(static_cast<unsigned char>(c));
        bytes.push_back('\n');
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        keys.push_back(held_key::make(prefix_at(bytes.data() + offsets[i], texts[i].size(), 0),
                                      offsets[i], texts[i].size()));
    const Tree01HeldLines held{bytes.data(), keys.data(), keys.size(), nullptr, 0};
    const std::size_t distinct = order_distinct_held_lines(held);
    std::vector<std::uint32_t> first;
    for (std::size_t i = 0; i < distinct; ++i) {
        const auto at = std::lower_bound(offsets.begin(), offsets.end(), held_key::offset(keys[i]));
        first.push_back(static_cast<std::uint32_t>(at - offsets.begin()));
        EXPECT_EQ(held_key::stored_length(keys[i]), texts[first.back()].size()) << "record " << i;
    }
    return first;
}

TEST_P(LineOrder, IsTheSameForLinesHeldAsBytes) {
    const std::vector<Text> &texts = GetParam().texts;
    const bool narrow = std::all_of(texts.begin(), texts.end(), [](const Text &text) {
        return std::all_of(text.begin(), text.end(), [](ecl_character c) { return c < 256; });
    });
    if (!narrow) GTEST_SKIP() << "held lines are bytes";
    EXPECT_EQ(sorted_as_held_bytes(texts), expected_order(texts));
}

INSTANTIATE_TEST_SUITE_P(Inputs, LineOrder, testing::ValuesIn(order_cases()), CaseName());

}  // namespace
}  // namespace tree01::test
