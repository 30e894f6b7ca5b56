// The messages a set answers, one list for everything that names them: the slots of the
// module's own message symbols in the constants vector, their printed forms in the data text
// (module/image.cpp), and the numbers the fuzz harness draws them by (tests/fuzz/).
#pragma once

#include "base/constants_vector.h"

namespace tree01 {

// One row per message, in the order the fuzz harness numbers them: a new message goes at the
// end, so that the inputs of the fuzz corpus keep their meaning. OWN rows are symbols of
// common-lisp-user, each read into a slot of the constants vector after the shared constants;
// STANDARD rows are symbols of common-lisp, found in the runtime's symbol table
// (base/runtime_symbols.h, as kSym<row>).
// clang-format off
#define TREE01_SET_MESSAGES(OWN, STANDARD) \
    OWN(Show, "show")                      \
    OWN(Insert, "insert")                  \
    OWN(Lookup, "lookup")                  \
    STANDARD(Count, "count")               \
    OWN(Clear, "clear")                    \
    STANDARD(Delete, "delete")             \
    OWN(DeleteMin, "delete-min")           \
    OWN(FindMin, "find-min")
// clang-format on

#define TREE01_MESSAGE_NUMBER(row, name) kMessage##row,
enum SetMessage : int {
    TREE01_SET_MESSAGES(TREE01_MESSAGE_NUMBER, TREE01_MESSAGE_NUMBER) kMessagesInAll
};
#undef TREE01_MESSAGE_NUMBER

#define TREE01_MESSAGE_SLOT(row, name) kSlot##row,
#define TREE01_NO_SLOT(row, name)
enum MessageSlot : int {
    kBeforeMessageSlots = kSharedConstantCount - 1,
    TREE01_SET_MESSAGES(TREE01_MESSAGE_SLOT, TREE01_NO_SLOT) kMessageSlotsEnd
};
#undef TREE01_MESSAGE_SLOT

// The printed forms of the own messages' symbols, in the order of their slots.
#define TREE01_MESSAGE_TEXT(row, name) "common-lisp-user::" name " "
#define TREE01_SET_MESSAGES_TEXT TREE01_SET_MESSAGES(TREE01_MESSAGE_TEXT, TREE01_NO_SLOT)

}  // namespace tree01
