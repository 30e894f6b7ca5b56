// The load-time line sorter: every line read goes into one fresh set; then the set's minimum
// is removed and written until the set is empty. Lines are read from whatever stream
// *standard-input* names at each read and written to the current *standard-output*.
//
// The set is the program's own, so while its walks would only call the runtime's own string=
// and string< on strings nobody else can reach, nothing outside can tell how it is held. The
// program then keeps the lines in a vector and sorts them once at the end of input (the first
// occurrence of each distinct line, in order: exactly what the set would hand out), making no
// node at all. The moment that stops holding (a comparison is redefined, a line comes from a
// stream that might keep or change its strings, a line too long to record), the program
// builds the very tree the set would hold by then (ordered_set/insertion_tree.h), puts it in
// the set, and goes on with the set's ordinary messages.
//
// In the command tree01-sort, with both streams the command's own, no line need become a
// runtime object at all: the command holds the lines as bytes in its own buffers, the
// program sorts their records there and has the command write them
// (base/command_contract.h). Nothing but the command's code runs between the first line
// read and the last line written on that route, so what is checked before it starts holds
// to its end.
#include "module/line_sorter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/command_contract.h"
#include "base/constants_vector.h"
#include "base/runtime_symbols.h"
#include "module/line_order.h"
#include "module/repeat_sketch.h"
#include "ordered_set/insertion_tree.h"
#include "ordered_set/set_messages.h"
#include "ordered_set/key_order.h"
#include "ordered_set/set_index.h"
#include "ordered_set/set_object.h"
#include "ordered_set/tree_install.h"

namespace tree01 {

namespace {

// Benchmarks and tests build the module a second time with the one-line-at-a-time program
// only, to compare the two.
#ifdef TREE01_SORT_BY_INSERTION
constexpr bool kSortInBulk = false;
#else
constexpr bool kSortInBulk = true;
#endif

// Positions are recorded in 31 bits (line_order.cpp).
constexpr std::size_t kMostLines = 0x7fffffff;

// Whether read-line on a stream other than the command's own returns a new string that no
// code outside the runtime's own stream functions ever sees. The runtime's native streams
// build each line in a buffer of their own and copy it; code of the user's that they call
// (the methods of a Gray stream under a synonym or concatenated stream) sees characters,
// never the string. A Gray stream's methods may keep the strings they return and change
// them later, which would change the comparisons of the set's walks: such a stream is read
// the plain way. (The command's own stream is read through its direct call, which says
// itself whether it applies.)
bool keeps_lines_private(cl_object stream) {
    return ECL_ANSI_STREAM_P(stream);
}

// Hands a block of collector memory that nothing refers to any more back at once, so that
// the strings made next reuse its pages rather than fault in fresh ones before a collection
// would have found it free.
void release(void *block) {
    if (block != nullptr) ecl_dealloc(block);
}

// The lines read so far, in reading order, kept alive for the collector, with the record of
// each that the sort needs. A repeated line is never stored by the set, so it must not stay
// alive here either: every so often the lines are sorted and the repeats dropped, keeping the
// first occurrences in reading order. A round is made only when a sketch of the records says
// that enough of the lines read since the last round or check may repeat; checking costs
// little, so it is done once as many lines again have been read as are kept (after half as
// many again when the last round found many repeats), which keeps the repeats held at any
// time below the number of lines kept.
struct ReadLines {
    cl_object *lines = nullptr;  // collector memory, scanned
    LineKey *keys = nullptr;     // collector memory, not scanned
    std::size_t count = 0;
    std::size_t read_in_all = 0;  // every line read, repeats included
    std::size_t capacity = 0;
    std::size_t next_round = kFirstRepeatRound;  // the count at which repeats are dropped next
    std::size_t previous_kept = 0;               // the count the last round (or check) left
    bool base_strings = true;
    RepeatSketch sketch;  // of every record read, marked at the last round or check

    static constexpr std::size_t kFirstRepeatRound = 1 << 16;
    // The share of repeats that a round must expect to be worth making, as a divisor.
    static constexpr std::size_t kRoundWorthDivisor = 32;

    void add(cl_object line) {
        if (count == capacity) grow();
        lines[count] = line;
        keys[count] = line_key(line, static_cast<std::uint32_t>(count));
        sketch.note(keys[count]);
        if (ecl_t_of(line) != t_base_string) base_strings = false;
        ++read_in_all;
        if (++count == next_round) drop_repeats();
    }

    void grow() {
        if (capacity == 0) sketch.allocate();
        std::size_t more = capacity == 0 ? 1024 : capacity * 2;
        auto *more_lines = static_cast<cl_object *>(ecl_alloc(more * sizeof(cl_object)));
        auto *more_keys = static_cast<LineKey *>(ecl_alloc_atomic(more * sizeof(LineKey)));
        if (count > 0) {
            std::memcpy(more_lines, lines, count * sizeof(cl_object));
            std::memcpy(more_keys, keys, count * sizeof(LineKey));
        }
        release(lines);
        release(keys);
        lines = more_lines;
        keys = more_keys;
        capacity = more;
    }

    void drop_repeats() {
        const std::size_t read_since = count - previous_kept;
        if (sketch.repeats_fewer_than(read_since / kRoundWorthDivisor)) {
            previous_kept = count;
            next_round = count + std::max(count, kFirstRepeatRound);
            sketch.mark();
            return;
        }
        const std::size_t kept = drop_repeated_lines(lines, keys, count, base_strings);
        const bool mostly_distinct = count - kept < read_since / 16;
        count = previous_kept = kept;
        const std::size_t wait = mostly_distinct ? kept : kept / 2;
        next_round = kept + std::max(wait, kFirstRepeatRound);
        sketch.mark();
    }
};

// The distinct lines in ascending order: positions of first occurrences.
struct DistinctLines {
    std::uint32_t *first = nullptr;
    std::size_t count = 0;
};

DistinctLines sort_lines(ReadLines &read) {
    DistinctLines distinct;
    distinct.first = static_cast<std::uint32_t *>(
        ecl_alloc_atomic(read.count * sizeof(std::uint32_t) + sizeof(std::uint32_t)));
    distinct.count =
        order_distinct_lines(read.lines, read.keys, read.count, read.base_strings, distinct.first);
    release(read.keys);
    read.keys = nullptr;
    return distinct;
}

// Puts into the set the tree it would hold after inserting every line read and removing the
// `removed` smallest distinct lines.
void hand_over(cl_object set, const ReadLines &read, const DistinctLines &distinct,
               std::size_t removed) {
    const std::uint32_t *first = distinct.first + removed;
    const cl_object *lines = read.lines;
    cl_object root = build_insertion_tree(
        distinct.count - removed, [=](std::size_t i) { return lines[first[i]]; },
        [=](std::size_t i) { return static_cast<std::size_t>(first[i]); });
    // Each line read was one insertion, each line written one removal of the minimum.
    install_tree(set, root, ecl_make_integer(static_cast<cl_fixnum>(distinct.count - removed)),
                 read.read_in_all + removed);
}

cl_object read_line(cl_object input) {
    return cl_read_line(3, input, ECL_NIL, standard_symbol(kSymEof));
}

cl_object standard_input() {
    return ecl_symbol_value(standard_symbol(kSymStandardInput));
}

cl_object standard_output() {
    return ecl_symbol_value(standard_symbol(kSymStandardOutput));
}

// The set's own program, from a given line on: `line` (a string) is read but not yet inserted.
void insert_and_read_rest(const cl_env_ptr env, cl_object set, cl_object line) {
    // End of file reads as a symbol, which is all the loop needs: it is not a string.
    for (; ECL_STRINGP(line); line = read_line(standard_input()))
        ecl_function_dispatch(env, set)(2, VV[kSlotInsert], line);
}

void write_rest(const cl_env_ptr env, cl_object set) {
    for (;;) {
        cl_object smallest = ecl_function_dispatch(env, set)(1, VV[kSlotDeleteMin]);
        if (Null(smallest)) break;
        cl_write_line(1, smallest);
    }
}

// Whether the set's insertion of `line` now, or any later walk over strings, would be
// invisible: the comparisons are the runtime's own and the line can be recorded. The
// comparisons are looked at only when code may have run since they were last: reading or
// writing a line on the command's streams runs none.
bool insertion_unobservable(cl_object line, std::size_t lines_so_far, bool code_may_have_run) {
    return (!code_may_have_run || comparisons_are_builtin(KeyKind::kString)) &&
           lines_so_far < kMostLines && fits_line_key(line);
}

// The lines come out in an order unrelated to where they lie in memory, and writing one
// touches its reference, its string and its characters, each likely a miss in the cache and
// in the address translation. Before each block of lines is written, one tight loop reads a
// little of each, so that their misses are waited for together rather than one by one.
// (Prefetch instructions were measured not to help: on this kind of machine they are dropped
// when the address misses the translation cache.)
constexpr std::size_t kGatherBlock = 64;

unsigned gather_block(const ReadLines &read, const DistinctLines &distinct, std::size_t from) {
    const std::size_t end = std::min(from + kGatherBlock, distinct.count);
    unsigned touched = 0;
    for (std::size_t i = from; i < end; ++i) {
        cl_object line = read.lines[distinct.first[i]];
        touched += static_cast<unsigned>(line->base_string.fillp);
        if (line->base_string.fillp > 0) touched += line->base_string.self[0];
    }
    return touched;
}

// The lines as bytes in the command's buffers, when both streams are the command's own and
// the comparisons the runtime's: no line is ever a runtime object, so nothing but the
// command's code and this program can see one, and only the bytes written can tell how they
// were sorted. The whole run is taken and written in two calls that run no other code, so
// the conditions checked here hold throughout. Returns false, having read nothing, when
// the route is closed.
bool sort_held_lines() {
    const auto take = TREE01_COMMAND_FUNCTION(tree01_take_held_lines);
    const auto write = TREE01_COMMAND_FUNCTION(tree01_write_held_lines);
    if (take == nullptr || write == nullptr || !comparisons_are_builtin(KeyKind::kString))
        return false;
    const cl_object output = standard_output();
    Tree01HeldLines lines;
    if (take(standard_input(), output, &lines) == 0) return false;
    const std::size_t distinct = order_distinct_held_lines(lines);
    return write(output, lines.keys, distinct) != 0;
}

void sort_in_bulk(const cl_env_ptr env, cl_object set) {
    const auto direct_read = TREE01_COMMAND_FUNCTION(tree01_line_stream_read_line);
    const auto direct_write = TREE01_COMMAND_FUNCTION(tree01_byte_stream_write_line);
    ReadLines read;
    bool code_may_have_run = true;
    for (;;) {
        cl_object input = standard_input();
        // The command's stream hands out fresh strings, or NIL at the end.
        cl_object line = direct_read != nullptr ? direct_read(input) : OBJNULL;
        const bool read_directly = line != OBJNULL;
        bool private_line = true;
        if (!read_directly) {
            private_line = keeps_lines_private(input);
            if (private_line) line = read_line(input);
            code_may_have_run = true;
        }
        if (private_line) {
            if (!ECL_STRINGP(line)) break;
            if (insertion_unobservable(line, read.count, code_may_have_run)) {
                read.add(line);
                code_may_have_run = !read_directly;
                continue;
            }
        }
        DistinctLines distinct = sort_lines(read);
        hand_over(set, read, distinct, 0);
        read = ReadLines{};
        insert_and_read_rest(env, set, private_line ? line : read_line(input));
        write_rest(env, set);
        return;
    }
    DistinctLines distinct = sort_lines(read);
    volatile unsigned gathered = 0;  // kept, so that the loads are made
    code_may_have_run = true;
    for (std::size_t written = 0; written < distinct.count; ++written) {
        // The set would now remove its minimum, comparing it with the nodes on its way.
        if (code_may_have_run && !comparisons_are_builtin(KeyKind::kString)) {
            hand_over(set, read, distinct, written);
            write_rest(env, set);
            return;
        }
        if (written % kGatherBlock == 0)
            gathered = gathered + gather_block(read, distinct, written);
        cl_object line = read.lines[distinct.first[written]];
        code_may_have_run = direct_write == nullptr || direct_write(standard_output(), line) == 0;
        if (code_may_have_run) cl_write_line(1, line);
    }
}

}  // namespace

void run_line_sorter() {
    const cl_env_ptr env = ecl_process_env();
    cl_object set = tree01_new();
    if (kSortInBulk) {
        if (!sort_held_lines()) sort_in_bulk(env, set);
        return;
    }
    insert_and_read_rest(env, set, read_line(standard_input()));
    write_rest(env, set);
}

}  // namespace tree01
