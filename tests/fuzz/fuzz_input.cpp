// Decoding items and messages. Choices favour what makes sets interesting: few distinct
// short strings and small numbers (so that keys meet again), strings around the characters
// 255 and 256 (where the index's key prefixes saturate), and numbers of different types that
// compare equal.
#include "tests/fuzz/fuzz_input.h"

#include <cmath>

#include "ordered_set/set_messages.h"
#include "tests/fuzz/fuzz_session.h"

namespace tree01::fuzz {

namespace {

// Bounds the recursion between read_key and read_list: read_item starts at depth 0, each list head
// is read one deeper, and at depth 2 no further list is begun. A head drawn from the pool may
// itself be a list, so finished items can still nest deeper than this.
constexpr int kMaxDepth = 2;

cl_object pool() {
    return state(kSlotPool);
}

cl_object remember(cl_object item) {
    cl_vector_push_extend(2, item, pool());
    return item;
}

cl_object vector_value(const char *name) {
    return ecl_symbol_value(lisp_symbol(name));
}

// The vector must hold at least one element, since the choice is reduced modulo its fill pointer;
// callers drawing from the pool check that it is not empty first.
cl_object element(cl_object vector, std::uint8_t choice) {
    return vector->vector.self.t[choice % vector->vector.fillp];
}

cl_object read_string(ByteReader &in, bool wide, int layout) {
    int length = in.next() % 9;
    cl_object codes = ECL_NIL;
    for (int i = 0; i < length; ++i) {
        std::uint8_t byte = in.next();
        int code;
        // Two thirds of the byte values give a, b or c. For wide strings the top range gives 246
        // to 265: byte 220 becomes 246, byte 215 becomes 261.
        if (byte < 170)
            code = 'a' + byte % 3;
        else if (!wide || byte < 215)
            code = byte;  // Latin-1, up to 255
        else
            code = 246 + byte % 20;  // on both sides of 255 and 256
        codes = ecl_cons(ecl_make_fixnum(code), codes);
    }
    return cl_funcall(4, helper("%string"), codes, wide ? ECL_T : ECL_NIL, ecl_make_fixnum(layout));
}

cl_object read_integer(ByteReader &in) {
    std::uint8_t kind = in.next();
    switch (kind % 4) {
        case 0:
            return ecl_make_fixnum(static_cast<int>(in.next() % 17) - 8);
        case 1: {
            // Separate initializers fix the order of the two reads, which the operands of | would
            // not. Bytes 255 and 254 make 65534, which the cast turns into -2.
            int high = in.next(), low = in.next();
            return ecl_make_fixnum(static_cast<std::int16_t>(high << 8 | low));
        }
        case 2:
            return (kind & 4) != 0 ? ecl_make_fixnum(MOST_POSITIVE_FIXNUM - in.next() % 3)
                                   : ecl_make_fixnum(MOST_NEGATIVE_FIXNUM + in.next() % 3);
        default: {
            // Just past the fixnums and beyond, either sign.
            cl_object big = cl_expt(ecl_make_fixnum(2), ecl_make_fixnum(61 + in.next() % 10));
            big = ecl_plus(big, ecl_make_fixnum(static_cast<int>(in.next() % 5) - 2));
            return (kind & 4) != 0 ? ecl_negate(big) : big;
        }
    }
}

cl_object read_float(ByteReader &in) {
    std::uint8_t kind = in.next();
    // Read before the switch, so every float uses two bytes, even where the value is ignored.
    // Halves from -4.0 to 4.0 are exact in each float type, so they can equal one another as well
    // as integers and ratios.
    double value = (static_cast<int>(in.next() % 17) - 8) / 2.0;
    switch (kind % 8) {
        case 0:
            return ecl_make_single_float(static_cast<float>(value));
        case 1:
            return ecl_make_long_float(value);
        case 2:
            return ecl_make_double_float(-0.0);
        case 3:
            return ecl_make_double_float((kind & 8) != 0 ? INFINITY : -INFINITY);
        case 4:
            return ecl_make_double_float(value + 1.0 / 3.0);
        default:
            return ecl_make_double_float(value);
    }
}

cl_object read_key(ByteReader &in, int depth);

cl_object read_list(ByteReader &in, int depth, bool list_head) {
    cl_object head = read_key(in, depth + 1);
    if (list_head) head = ecl_list1(head);
    // One byte sets both shape and payload: 14 gives 14 % 3 = 2 and 14 % 10 = 4, a two-element
    // list ending in 4.
    std::uint8_t shape = in.next();
    cl_object payload = ecl_make_fixnum(shape % 10);
    switch (shape % 3) {
        case 0:
            return ecl_list1(head);
        case 1:
            return ecl_cons(head, payload);  // a dotted pair
        default:
            return cl_list(2, head, payload);
    }
}

cl_object read_key(ByteReader &in, int depth) {
    std::uint8_t kind = in.next();
    // Kinds 13 to 15 become an integer here, before the switch, which ends the recursion.
    if (depth >= kMaxDepth && kind % 16 >= 13) kind = 5;
    switch (kind % 16) {
        case 0:
        case 1:
            if (pool()->vector.fillp > 0) return element(pool(), in.next());
            return ecl_make_fixnum(kind);
        case 2:
            return read_string(in, false, 0);
        case 3:
            return read_string(in, true, 0);
        case 4:
            // The bits above the low four choose width and layout: kind 52 is wide with layout 2,
            // kind 36 narrow with layout 2.
            return read_string(in, (kind & 16) != 0, 1 + (kind >> 5) % 2);
        case 5:
        case 6:
        case 7:
        case 8:
            return read_integer(in);
        case 9: {
            // Read into a local first because the order of evaluating arguments is unspecified.
            // The division reduces its result, so 4 over 2 yields the integer 2.
            int denominator = 2 + in.next() % 4;
            return ecl_divide(ecl_make_fixnum(static_cast<int>(in.next() % 19) - 9),
                              ecl_make_fixnum(denominator));
        }
        case 10:
            return read_float(in);
        case 11:
            return element(vector_value("*odd-keys*"), in.next());
        case 12:
            return ECL_NIL;
        case 13:
            return read_list(in, depth, false);
        case 14:
            return read_list(in, depth, true);
        default: {
            if (pool()->vector.fillp == 0) return read_string(in, false, 0);
            cl_object original = element(pool(), in.next());
            return cl_funcall(3, helper("%variant"), original, ecl_make_fixnum(in.next() % 4));
        }
    }
}

}  // namespace

void start_pool() {
    set_state(kSlotPool, cl_funcall(1, helper("%new-pool")));
}

void remember_item(cl_object item) {
    remember(item);
}

cl_object read_item(ByteReader &in) {
    // Only the finished item enters the pool, not the heads read inside it. An item drawn from the
    // pool is added again as the same object.
    return remember(read_key(in, 0));
}

bool change_pool_string(ByteReader &in) {
    // All three bytes are consumed before any check, so a refused change leaves the following
    // bytes with the same meaning.
    std::uint8_t which = in.next(), where = in.next(), code = in.next();
    if (pool()->vector.fillp == 0) return false;
    cl_object item = element(pool(), which);
    cl_object string = ECL_CONSP(item) ? ECL_CONS_CAR(item) : item;
    // A list headed by another list is refused here, and the empty string must be, as the next
    // line divides by the length.
    if (!ECL_STRINGP(string) || string->base_string.fillp == 0) return false;
    ecl_char_set(string, where % string->base_string.fillp, 'a' + code % 4);
    return true;
}

cl_object read_message(ByteReader &in) {
    std::uint8_t choice = in.next();
    // The first choices draw the known messages, the next four an unknown one, the last none.
    // A new message (a row at the end of ordered_set/set_messages.h) is drawn by giving it one
    // of the unknown messages' choices: the corpus inputs that made that choice then send it,
    // and every other input keeps its meaning.
    static const int kKnown[] = {
        kMessageInsert,  kMessageInsert, kMessageInsert, kMessageInsert,    kMessageInsert,
        kMessageInsert,  kMessageInsert, kMessageLookup, kMessageLookup,    kMessageLookup,
        kMessageDelete,  kMessageDelete, kMessageDelete, kMessageDeleteMin, kMessageDeleteMin,
        kMessageFindMin, kMessageCount,  kMessageShow,   kMessageClear};
    constexpr int kKnownChoices = sizeof kKnown / sizeof kKnown[0];
    if (choice % 24 < kKnownChoices)
        return element(vector_value("*messages*"), kKnown[choice % 24]);
    // The caller must test for OBJNULL before building an argument list from the message.
    if (choice % 24 == 23) return OBJNULL;
    return element(vector_value("*unknown-messages*"), in.next());
}

}  // namespace tree01::fuzz
