// See line_order.h. The radix sort works on the records alone as long as their prefixes tell
// lines apart, and reads a line's characters only where two lines share a whole prefix.
#include "module/line_order.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/command_contract.h"
#include "base/runtime_symbols.h"
#include "compare/string_order.h"

// The runtime's headers route thread creation through its collector, which would register
// the threads and stop them for each collection. The sorting threads touch no runtime object
// but the characters of strings the caller keeps alive, so they are plain threads.
#undef pthread_create
#undef pthread_join

namespace tree01 {

namespace {

// A record whose line equals an earlier one is marked in its position's top bit (callers keep
// fewer than 2^31 lines) and left out at the end.
constexpr std::uint32_t kDuplicate = 0x80000000u;

// Ranges this small are finished by insertion sort on the records.
constexpr std::size_t kInsertionLimit = 24;
// Lines sharing this many leading characters are finished by comparison sort: a radix pass
// per character would cost more than comparing their tails.
constexpr std::size_t kRadixDepthLimit = 96;
// Inputs from this size up are split among threads.
constexpr std::size_t kParallelFrom = 1 << 16;
constexpr long kMostThreads = 8;
// Room for the deepest radix recursion (a frame of four 257-entry tables per character up to
// the depth limit) and the comparison sort below it, with a wide margin.
constexpr std::size_t kHelperStack = 2u << 20;

// What the radix sort needs of the records of lines of base strings: LineKey, whose
// position indexes the strings and whose top bit marks a repeat.
struct StringLines {
    using Key = LineKey;
    const cl_object *lines;

    const unsigned char *bytes(const Key &key) const {
        return lines[key.position & ~kDuplicate]->base_string.self;
    }
    static std::size_t size(const Key &key) { return key.size; }
    // Larger for a line read later.
    static std::uint64_t order(const Key &key) { return key.position & ~kDuplicate; }
    static bool marked(const Key &key) { return (key.position & kDuplicate) != 0; }
    static void mark(Key &key) { key.position |= kDuplicate; }
    static void unmark(Key &key) { key.position &= ~kDuplicate; }
};

// The same of the records of lines held as bytes by the command (base/command_contract.h).
struct HeldLines {
    using Key = HeldKey;
    const unsigned char *base;
    const std::uint64_t *long_lines;
    std::size_t count_long;

    const unsigned char *bytes(const Key &key) const { return base + held_key::offset(key); }
    std::size_t size(const Key &key) const {
        return static_cast<std::size_t>(held_key::length(key, long_lines, count_long));
    }
    static std::uint64_t order(const Key &key) { return held_key::offset(key); }
    static bool marked(const Key &key) { return held_key::marked(key); }
    static void mark(Key &key) { held_key::mark(key); }
    static void unmark(Key &key) { held_key::unmark(key); }
};

// The radix sort of records of lines of bytes. Every range it works on holds lines that
// agree on their first `depth` characters; the records' prefixes hold the kPrefixBytes
// characters from `word`, with word <= depth <= word + kPrefixBytes.
template <typename Lines>
class RadixSort {
  public:
    using Key = typename Lines::Key;
    explicit RadixSort(Lines lines) : lines_(lines) {}

    struct Range {
        Key *keys;
        std::size_t count;
        std::size_t depth;
        std::size_t word;
    };

    // Sorts a range, or, when `split_off` is given, stops at the first pass that splits the
    // range and stores the parts still to sort there instead (at most 256; returns how many).
    std::size_t sort(Range range, Range *split_off = nullptr) const {
        for (;;) {
            if (range.count <= kInsertionLimit) {
                insertion_sort(range);
                return 0;
            }
            if (range.depth >= kRadixDepthLimit) {
                comparison_sort(range);
                return 0;
            }
            if (range.depth == range.word + kPrefixBytes) {
                for (std::size_t i = 0; i < range.count; ++i) {
                    Key &key = range.keys[i];
                    key.prefix = prefix_at(lines_.bytes(key), lines_.size(key), range.depth);
                }
                range.word = range.depth;
            }
            if (range.depth == range.word && share_word(range)) {
                range.depth = range.word + kPrefixBytes;  // passes that would each move nothing
                continue;
            }
            // The bits of character `depth` within the prefix.
            const unsigned shift =
                8 * static_cast<unsigned>(kPrefixBytes - 1 - (range.depth - range.word));
            std::size_t counts[257] = {};
            for (std::size_t i = 0; i < range.count; ++i)
                ++counts[bucket(range.keys[i], range.depth, shift)];
            if (counts[0] == range.count) {  // every line ends here: all are equal
                keep_earliest(range.keys, range.count);
                return 0;
            }
            if (std::find(counts + 1, counts + 257, range.count) != counts + 257) {
                ++range.depth;  // one character shared by all: nothing to move
                continue;
            }
            std::size_t starts[257];
            std::size_t start = 0;
            for (int b = 0; b < 257; ++b) {
                starts[b] = start;
                start += counts[b];
            }
            // In place, by cycles: each record taken out goes straight to its bucket's next
            // free place, and the one found there is carried on.
            std::size_t next[257], ends[257];
            for (int b = 0; b < 257; ++b) {
                next[b] = starts[b];
                ends[b] = starts[b] + counts[b];
            }
            for (unsigned b = 0; b < 257; ++b) {
                while (next[b] < ends[b]) {
                    Key carried = range.keys[next[b]];
                    for (unsigned home = bucket(carried, range.depth, shift); home != b;
                         home = bucket(carried, range.depth, shift))
                        std::swap(carried, range.keys[next[home]++]);
                    range.keys[next[b]++] = carried;
                }
            }
            keep_earliest(range.keys, counts[0]);
            std::size_t parts = 0;
            for (int b = 1; b < 257; ++b) {
                if (counts[b] < 2) continue;
                Range part{range.keys + starts[b], counts[b], range.depth + 1, range.word};
                if (split_off != nullptr)
                    split_off[parts++] = part;
                else
                    sort(part);
            }
            return parts;
        }
    }

  private:
    // Whether every line of the range goes on past its loaded word and holds the same word
    // there: repeats of one line, or lines sharing a long stem, which a pass per character
    // would only walk through.
    bool share_word(const Range &range) const {
        const std::uint64_t word = range.keys[0].prefix;
        for (std::size_t i = 0; i < range.count; ++i) {
            const Key &key = range.keys[i];
            if (key.prefix != word || lines_.size(key) < range.word + kPrefixBytes) return false;
        }
        return true;
    }

    // 0 for a line that ends before `depth`, else one more than its character there.
    unsigned bucket(const Key &key, std::size_t depth, unsigned shift) const {
        return lines_.size(key) <= depth ? 0
                                         : 1 + static_cast<unsigned>((key.prefix >> shift) & 0xff);
    }

    // Order of two lines that agree before `word`, with prefixes loaded from there.
    int compare(const Key &a, const Key &b, std::size_t word) const {
        if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
        const std::size_t after = word + kPrefixBytes;
        const std::size_t a_size = lines_.size(a), b_size = lines_.size(b);
        if (a_size > after && b_size > after) {
            int c = std::memcmp(lines_.bytes(a) + after, lines_.bytes(b) + after,
                                std::min(a_size, b_size) - after);
            if (c != 0) return c;
        }
        return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
    }

    // Of equal lines, all but the one read first are repeats.
    static void keep_earliest(Key *keys, std::size_t count) {
        if (count == 0) return;
        std::size_t earliest = 0;
        for (std::size_t i = 1; i < count; ++i)
            if (Lines::order(keys[i]) < Lines::order(keys[earliest])) earliest = i;
        for (std::size_t i = 0; i < count; ++i)
            if (i != earliest) Lines::mark(keys[i]);
    }

    // Marks each record equal to the one before it, in a sorted range.
    void mark_repeats(const Range &range) const {
        for (std::size_t i = 1; i < range.count; ++i) {
            if (compare(range.keys[i - 1], range.keys[i], range.word) == 0)
                Lines::mark(range.keys[i]);
        }
    }

    void insertion_sort(const Range &range) const {
        Key *keys = range.keys;
        for (std::size_t i = 1; i < range.count; ++i) {
            const Key key = keys[i];
            std::size_t j = i;
            for (; j > 0 && before(key, keys[j - 1], range.word); --j) keys[j] = keys[j - 1];
            keys[j] = key;
        }
        mark_repeats(range);
    }

    // The order the sort leaves: by line, equal lines by reading order, so that of equal
    // lines the one read first comes first.
    bool before(const Key &a, const Key &b, std::size_t word) const {
        int c = compare(a, b, word);
        return c != 0 ? c < 0 : Lines::order(a) < Lines::order(b);
    }

    void comparison_sort(const Range &range) const {
        std::sort(range.keys, range.keys + range.count,
                  [&](const Key &a, const Key &b) { return before(a, b, range.word); });
        mark_repeats(range);
    }

    Lines lines_;
};

// The parts of a split range, taken by the threads one at a time, largest first.
template <typename Lines>
struct SharedParts {
    const RadixSort<Lines> *sorter;
    typename RadixSort<Lines>::Range parts[256];
    std::size_t count;
    std::size_t next;
};

template <typename Lines>
void *sort_parts(void *shared_parts) {
    auto *shared = static_cast<SharedParts<Lines> *>(shared_parts);
    for (;;) {
        std::size_t i = __atomic_fetch_add(&shared->next, 1, __ATOMIC_RELAXED);
        if (i >= shared->count) return nullptr;
        shared->sorter->sort(shared->parts[i]);
    }
}

unsigned thread_count(std::size_t count) {
    if (count < kParallelFrom) return 1;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    long most = kMostThreads;
    const auto command_cap = TREE01_COMMAND_FUNCTION(tree01_sorting_thread_cap);
    const unsigned cap = command_cap != nullptr
                             ? command_cap(ecl_symbol_value(standard_symbol(kSymStandardInput)),
                                           ecl_symbol_value(standard_symbol(kSymStandardOutput)))
                             : 0;
    if (cap != 0 && cap < most) most = cap;
    return static_cast<unsigned>(std::clamp(online, 1L, most));
}

template <typename Lines>
void radix_sort(Lines lines, typename Lines::Key *keys, std::size_t count) {
    using Sort = RadixSort<Lines>;
    const Sort sorter(lines);
    typename Sort::Range whole{keys, count, 0, 0};
    for (std::size_t i = 0; i < count; ++i) Lines::unmark(whole.keys[i]);
    const unsigned threads = thread_count(count);
    if (threads == 1) {
        sorter.sort(whole);
        return;
    }
    SharedParts<Lines> shared{&sorter, {}, 0, 0};
    shared.count = sorter.sort(whole, shared.parts);
    std::sort(shared.parts, shared.parts + shared.count,
              [](const typename Sort::Range &a, const typename Sort::Range &b) {
                  return a.count > b.count;
              });
    // A helper's stack holds at most one radix frame per character up to the depth limit;
    // the default thread stack would reserve several times that, for every helper, out of an
    // address space that may be limited.
    pthread_attr_t attributes;
    const bool sized = pthread_attr_init(&attributes) == 0;
    if (sized) pthread_attr_setstacksize(&attributes, kHelperStack);
    pthread_t helpers[kMostThreads];
    unsigned started = 0;
    while (started + 1 < threads && pthread_create(&helpers[started], sized ? &attributes : nullptr,
                                                   sort_parts<Lines>, &shared) == 0)
        ++started;
    if (sized) pthread_attr_destroy(&attributes);
    sort_parts<Lines>(&shared);
    for (unsigned i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
}

// Lines of any string type, by character codes as string< orders them; ties by position.
void comparison_sort(const cl_object *lines, LineKey *keys, std::size_t count) {
    std::sort(keys, keys + count, [lines](const LineKey &a, const LineKey &b) {
        int c = compare_strings(lines[a.position], lines[b.position]);
        return c != 0 ? c < 0 : a.position < b.position;
    });
    for (std::size_t i = 1; i < count; ++i) {
        if (compare_strings(lines[keys[i - 1].position & ~kDuplicate], lines[keys[i].position]) ==
            0)
            keys[i].position |= kDuplicate;
    }
}

}  // namespace

bool fits_line_key(cl_object line) {
    return line->base_string.fillp <= UINT32_MAX;
}

LineKey line_key(cl_object line, std::uint32_t position) {
    const std::size_t size = line->base_string.fillp;
    std::uint64_t prefix =
        ecl_t_of(line) == t_base_string ? prefix_at(line->base_string.self, size, 0) : 0;
    return LineKey{prefix, position, static_cast<std::uint32_t>(size)};
}

namespace {

// Sorts the records and marks every repeat.
void sort_and_mark(const cl_object *lines, LineKey *keys, std::size_t count, bool base_strings) {
    if (base_strings)
        radix_sort(StringLines{lines}, keys, count);
    else
        comparison_sort(lines, keys, count);
}

}  // namespace

std::size_t order_distinct_lines(const cl_object *lines, LineKey *keys, std::size_t count,
                                 bool base_strings, std::uint32_t *first) {
    sort_and_mark(lines, keys, count, base_strings);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if ((keys[i].position & kDuplicate) == 0) first[distinct++] = keys[i].position;
    }
    return distinct;
}

std::size_t drop_repeated_lines(cl_object *lines, LineKey *keys, std::size_t count,
                                bool base_strings) {
    sort_and_mark(lines, keys, count, base_strings);
    auto *by_position = static_cast<LineKey *>(ecl_alloc_atomic(count * sizeof(LineKey) + 1));
    for (std::size_t i = 0; i < count; ++i) by_position[keys[i].position & ~kDuplicate] = keys[i];
    std::size_t kept = 0;
    for (std::size_t from = 0; from < count; ++from) {
        if ((by_position[from].position & kDuplicate) != 0) continue;
        // The sort reloads the prefixes of lines that share their first words: made afresh.
        lines[kept] = lines[from];
        keys[kept] = line_key(lines[kept], static_cast<std::uint32_t>(kept));
        ++kept;
    }
    for (std::size_t i = kept; i < count; ++i) lines[i] = ECL_NIL;
    ecl_dealloc(by_position);  // referred to from nowhere else: its pages serve the next lines
    return kept;
}

std::size_t order_distinct_held_lines(const Tree01HeldLines &lines) {
    HeldKey *keys = lines.keys;
    const HeldLines held{lines.bytes, lines.long_lines, lines.count_long};
    radix_sort(held, keys, lines.count);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < lines.count; ++i) {
        if (!HeldLines::marked(keys[i])) keys[distinct++] = keys[i];
    }
    return distinct;
}

}  // namespace tree01
