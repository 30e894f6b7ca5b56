// The messages a set answers, one list for everything that names them: the set's dispatch
// and the answer each message gets (ordered_set/set_object.cpp), the slots of the module's
// own message symbols in the constants vector, their printed forms in the data text
// (module/image.cpp, and the second fasl's, set_reader/image.cpp, which reads them in the
// same slots), and the numbers the fuzz harness draws them by (tests/fuzz/).
//
// Adding a message takes a row at the end of the list, its answer (and the walk behind it)
// in ordered_set/set_object.cpp, and its tests: for the fuzz harness, a choice that draws it
// (tests/fuzz/fuzz_input.cpp) and what the model expects of it (tests/fuzz/expectation.cpp).
// Nothing else names it, but for a standard symbol the module has not used before, which the
// build's probe of the runtime's table must be asked for (tools/symbol_index_probe.cpp).
#pragma once

#include "base/constants_vector.h"

namespace tree01 {

// One row per message: the row's name, the symbol's name and the function in
// ordered_set/set_object.cpp that answers it, called as answer(set, item) with the item NIL
// when the message has none. OWN rows are symbols of common-lisp-user, each read into a slot
// of the constants vector after the shared constants; STANDARD rows are symbols of
// common-lisp, found in the runtime's symbol table (as kSym<row>, base/runtime_symbols.h).
//
// The order is the dispatch's, which compares a message with the rows in turn, and the fuzz
// harness's numbering: a new row goes at the end and the rows keep their places, so that the
// inputs of the fuzz corpus keep their meaning.
// clang-format off
#define TREE01_SET_MESSAGES(OWN, STANDARD)        \
    OWN(Show, "show", show_keys)                  \
    OWN(Insert, "insert", insert)                 \
    OWN(Lookup, "lookup", lookup)                 \
    STANDARD(Count, "count", count_items)         \
    OWN(Clear, "clear", clear)                    \
    STANDARD(Delete, "delete", remove)            \
    OWN(DeleteMin, "delete-min", delete_min)      \
    OWN(FindMin, "find-min", find_min)
// clang-format on

#define TREE01_MESSAGE_NUMBER(row, name, answer) kMessage##row,
enum SetMessage : int {
    TREE01_SET_MESSAGES(TREE01_MESSAGE_NUMBER, TREE01_MESSAGE_NUMBER) kMessagesInAll
};
#undef TREE01_MESSAGE_NUMBER

#define TREE01_MESSAGE_SLOT(row, name, answer) kSlot##row,
#define TREE01_NO_SLOT(row, name, answer)
enum MessageSlot : int {
    kBeforeMessageSlots = kSharedConstantCount - 1,
    TREE01_SET_MESSAGES(TREE01_MESSAGE_SLOT, TREE01_NO_SLOT) kMessageSlotsEnd
};
#undef TREE01_MESSAGE_SLOT

// The printed forms of the own messages' symbols, in the order of their slots.
#define TREE01_MESSAGE_TEXT(row, name, answer) "common-lisp-user::" name " "
#define TREE01_SET_MESSAGES_TEXT TREE01_SET_MESSAGES(TREE01_MESSAGE_TEXT, TREE01_NO_SLOT)

}  // namespace tree01
