// The library's constants vector: the constants every part of the module reads
// (base/constants_vector.h, for the comparisons it shares with the module), then its own,
// then one slot per function name (image.cpp). The package TREE01-EXT exists before the
// loader reads their printed forms.
#pragma once

#include "base/constants_vector.h"

namespace tree01::reader {

// clang-format off
#define TREE01_READER_CONSTANTS(CONSTANT)                                   \
    CONSTANT(kSlotLowerExclusive, ":lower-exclusive")                       \
    CONSTANT(kSlotUpperExclusive, ":upper-exclusive")                       \
    /* what a type error names as the type expected of a set */              \
    CONSTANT(kSlotSetType, "(common-lisp:satisfies tree01-ext::set-p)")                  \
    CONSTANT(kSlotFunctionDocumentation, "common-lisp:function")                        \
    CONSTANT(kSlotTree01, "common-lisp-user::tree01")
// clang-format on

// The library's functions, one row each: the row's name, the function's name, its C entry,
// its number of required arguments, whether further (keyword) arguments follow, its lambda
// list and its documentation.
// clang-format off
#define TREE01_READER_FUNCTIONS(ROW)                                                               \
    ROW(SetP, "set-p", set_p, 1, false, "(tree01-ext::object)",                                               \
        "Whether OBJECT is a set made by TREE01.")                                                 \
    ROW(MapItems, "map-items", map_items, 2, false, "(tree01-ext::function tree01-ext::set)",                             \
        "Calls FUNCTION on each item of SET in ascending order of keys and returns NIL. The set\n" \
        "must not change meanwhile: if FUNCTION changes it, an error is signalled as soon as\n"    \
        "FUNCTION returns.")                                                                       \
    ROW(Items, "items", items, 1, false, "(tree01-ext::set)",                                                  \
        "A new list of the items of SET in ascending order of keys.")                             \
    ROW(ItemsWithin, "items-within", items_within, 3, true,                                        \
        "(tree01-ext::set tree01-ext::lower tree01-ext::upper common-lisp:&key tree01-ext::lower-exclusive tree01-ext::upper-exclusive)",                                  \
        "A new list of the items of SET whose keys lie between LOWER and UPPER, in ascending\n"   \
        "order. Each bound is an item or key, or NIL for none, and is included unless the\n"     \
        "matching -EXCLUSIVE argument is true. The bounds are compared with OP= and OP< as the\n" \
        "set compares.")                                                                           \
    ROW(CountWithin, "count-within", count_within, 3, true,                                        \
        "(tree01-ext::set tree01-ext::lower tree01-ext::upper common-lisp:&key tree01-ext::lower-exclusive tree01-ext::upper-exclusive)",                                  \
        "How many items of SET ITEMS-WITHIN would list with the same arguments.")                 \
    ROW(CeilingItem, "ceiling-item", ceiling_item, 2, false, "(tree01-ext::set tree01-ext::key)",                         \
        "The stored item of SET with the smallest key not below KEY, and T; NIL and NIL if\n"    \
        "there is none.")                                                                          \
    ROW(FloorItem, "floor-item", floor_item, 2, false, "(tree01-ext::set tree01-ext::key)",                               \
        "The stored item of SET with the largest key not above KEY, and T; NIL and NIL if\n"     \
        "there is none.")                                                                          \
    ROW(MaxItem, "max-item", max_item, 1, false, "(tree01-ext::set)",                                         \
        "The item of SET with the largest key, and T; NIL and NIL if SET is empty.")
// clang-format on

enum ReaderSlot : int {
    kFirstReaderSlot = kSharedConstantCount - 1,
#define TREE01_READER_SLOT(slot, printed) slot,
    TREE01_READER_CONSTANTS(TREE01_READER_SLOT)
#undef TREE01_READER_SLOT
#define TREE01_READER_NAME_SLOT(row, name, entry, required, keys, lambda_list, doc) \
    kSlot##row##Name,
        TREE01_READER_FUNCTIONS(TREE01_READER_NAME_SLOT)
#undef TREE01_READER_NAME_SLOT
            kReaderConstantCount
};

}  // namespace tree01::reader
