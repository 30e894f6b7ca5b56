// The library's constants vector: the constants every part of the module reads
// (base/constants_vector.h, for the comparisons it shares with the module), the set's message
// symbols (ordered_set/set_messages.h, for the messages it sends to sets), then its own, then
// one slot per function name (image.cpp). The package TREE01-EXT exists before the loader
// reads their printed forms.
#pragma once

#include "base/constants_vector.h"
#include "ordered_set/set_messages.h"

namespace tree01::reader {

// clang-format off
#define TREE01_READER_CONSTANTS(CONSTANT)                                                  \
    CONSTANT(kSlotLowerExclusive, ":lower-exclusive")                                      \
    CONSTANT(kSlotUpperExclusive, ":upper-exclusive")                                      \
    CONSTANT(kSlotFrom, ":from")                                                           \
    CONSTANT(kSlotBelow, ":below")                                                         \
    CONSTANT(kSlotAbove, ":above")                                                         \
    CONSTANT(kSlotDescending, ":descending")                                               \
    /* what type errors name as the types expected */                                      \
    CONSTANT(kSlotSetType, "(common-lisp:satisfies tree01-ext::set-p)")                    \
    CONSTANT(kSlotCursorType, "(common-lisp:satisfies tree01-ext::cursor-p)")              \
    CONSTANT(kSlotRankType, "(common-lisp:integer 0)")                                     \
    CONSTANT(kSlotSequenceType, "common-lisp:sequence")                                    \
    CONSTANT(kSlotFunctionDocumentation, "common-lisp:function")                           \
    /* what a source location names its definition by */                                  \
    CONSTANT(kSlotDefun, "common-lisp:defun")                                              \
    CONSTANT(kSlotDefmacro, "common-lisp:defmacro")                                        \
    CONSTANT(kSlotTree01, "common-lisp-user::tree01")                                      \
    /* the function that makes the library's new sets: tree01 as the library learned it */ \
    CONSTANT(kSlotSetMaker, "common-lisp:nil")                                             \
    /* the tag of a cursor's foreign data */                                               \
    CONSTANT(kSlotCursorTag, "tree01-ext::cursor")                                         \
    /* the condition class of a set changed while it is read, and how it is made */        \
    CONSTANT(kSlotSetChangedError, "tree01-ext::set-changed-error")                        \
    CONSTANT(kSlotSimpleError, "common-lisp:simple-error")                                 \
    CONSTANT(kSlotEnsureClass, "clos:ensure-class")                                        \
    CONSTANT(kSlotDirectSuperclasses, ":direct-superclasses")                              \
    CONSTANT(kSlotFormatControl, ":format-control")                                        \
    CONSTANT(kSlotFormatArguments, ":format-arguments")                                    \
    /* what do-items expands into */                                                       \
    CONSTANT(kSlotLet, "common-lisp:let")                                                  \
    CONSTANT(kSlotLoop, "common-lisp:loop")                                                \
    CONSTANT(kSlotMultipleValueBind, "common-lisp:multiple-value-bind")                    \
    CONSTANT(kSlotUnless, "common-lisp:unless")                                            \
    CONSTANT(kSlotReturn, "common-lisp:return")                                            \
    CONSTANT(kSlotMakeCursor, "tree01-ext::make-cursor")                                   \
    CONSTANT(kSlotCursorNext, "tree01-ext::cursor-next")
// clang-format on

// How the runtime calls a row's entry: with a fixed number of arguments, with keyword
// arguments after the required ones, or as a macro's expander (the form and the environment).
enum RowCall : int { kFixed, kKeywords, kMacro };

// The library's functions and its macro, one row each: the row's name, the function's name,
// its C entry, its number of required arguments, how it is called, its lambda list and its
// documentation. Each row starts with a comment naming its function; the build records the
// position of that comment as the function's source location
// (cmake/source_positions.cmake).
// clang-format off
#define TREE01_READER_FUNCTIONS(ROW)                                                               \
    /* set-p */ ROW(SetP, "set-p", set_p, 1, kFixed, "(tree01-ext::object)",                          \
        "Whether OBJECT is a set made by TREE01.")                                                 \
    /* map-items */ ROW(MapItems, "map-items", map_items, 2, kFixed, "(tree01-ext::function tree01-ext::set)", \
        "Calls FUNCTION on each item of SET in ascending order of keys and returns NIL. The set\n" \
        "must not change meanwhile: if FUNCTION changes it, SET-CHANGED-ERROR is signalled as\n"   \
        "soon as FUNCTION returns.")                                                               \
    /* items */ ROW(Items, "items", items, 1, kFixed, "(tree01-ext::set)",                            \
        "A new list of the items of SET in ascending order of keys.")                             \
    /* items-within */ ROW(ItemsWithin, "items-within", items_within, 3, kKeywords,                   \
        "(tree01-ext::set tree01-ext::lower tree01-ext::upper common-lisp:&key tree01-ext::lower-exclusive tree01-ext::upper-exclusive)", \
        "A new list of the items of SET whose keys lie between LOWER and UPPER, in ascending\n"   \
        "order. Each bound is an item or key, or NIL for none, and is included unless the\n"     \
        "matching -EXCLUSIVE argument is true. The bounds are compared with OP= and OP< as the\n" \
        "set compares.")                                                                           \
    /* count-within */ ROW(CountWithin, "count-within", count_within, 3, kKeywords,                   \
        "(tree01-ext::set tree01-ext::lower tree01-ext::upper common-lisp:&key tree01-ext::lower-exclusive tree01-ext::upper-exclusive)", \
        "How many items of SET ITEMS-WITHIN would list with the same arguments.")                 \
    /* ceiling-item */ ROW(CeilingItem, "ceiling-item", ceiling_item, 2, kFixed, "(tree01-ext::set tree01-ext::key)", \
        "The stored item of SET with the smallest key not below KEY, and T; NIL and NIL if\n"    \
        "there is none.")                                                                          \
    /* floor-item */ ROW(FloorItem, "floor-item", floor_item, 2, kFixed, "(tree01-ext::set tree01-ext::key)", \
        "The stored item of SET with the largest key not above KEY, and T; NIL and NIL if\n"     \
        "there is none.")                                                                          \
    /* higher-item */ ROW(HigherItem, "higher-item", higher_item, 2, kFixed, "(tree01-ext::set tree01-ext::key)", \
        "The stored item of SET with the smallest key above KEY, and T; NIL and NIL if there\n"  \
        "is none.")                                                                                \
    /* lower-item */ ROW(LowerItem, "lower-item", lower_item, 2, kFixed, "(tree01-ext::set tree01-ext::key)", \
        "The stored item of SET with the largest key below KEY, and T; NIL and NIL if there is\n" \
        "none.")                                                                                   \
    /* min-item */ ROW(MinItem, "min-item", min_item, 1, kFixed, "(tree01-ext::set)",                 \
        "The item of SET with the smallest key, and T; NIL and NIL if SET is empty.")             \
    /* max-item */ ROW(MaxItem, "max-item", max_item, 1, kFixed, "(tree01-ext::set)",                 \
        "The item of SET with the largest key, and T; NIL and NIL if SET is empty.")              \
    /* item-at-rank */ ROW(ItemAtRank, "item-at-rank", item_at_rank, 2, kFixed, "(tree01-ext::set tree01-ext::rank)", \
        "The item of SET with RANK items below it (0 for the smallest), and T; NIL and NIL if\n" \
        "SET holds no more than RANK items.")                                                      \
    /* rank-of */ ROW(RankOf, "rank-of", rank_of, 2, kFixed, "(tree01-ext::set tree01-ext::key)",     \
        "How many items of SET have keys below KEY; and T if an item with KEY's key is stored,\n"  \
        "NIL otherwise.")                                                                          \
    /* make-cursor */ ROW(MakeCursor, "make-cursor", make_cursor, 1, kKeywords,                       \
        "(tree01-ext::set common-lisp:&key tree01-ext::from tree01-ext::below tree01-ext::above tree01-ext::descending)", \
        "A cursor on SET that CURSOR-NEXT moves through the items in ascending order of keys,\n"   \
        "or descending with DESCENDING true: from the first item not before FROM (every item\n"   \
        "when FROM is NIL), stopping before the first item whose key is not below BELOW\n"        \
        "(ascending) or not above ABOVE (descending). CURSOR-PREVIOUS steps back. The set must\n"  \
        "not change while the cursor is used: a step after a change signals SET-CHANGED-ERROR.")   \
    /* cursor-next */ ROW(CursorNext, "cursor-next", cursor_next, 1, kFixed, "(tree01-ext::cursor)", \
        "Moves CURSOR past the next item in its direction and returns that item and T; NIL and\n" \
        "NIL, leaving CURSOR where it is, at the end or at its bound.")                           \
    /* cursor-previous */ ROW(CursorPrevious, "cursor-previous", cursor_previous, 1, kFixed, "(tree01-ext::cursor)", \
        "Moves CURSOR back past the item CURSOR-NEXT last passed (or the item before it) and\n"  \
        "returns that item and T; NIL and NIL at the start of the set.")                          \
    /* cursor-p */ ROW(CursorP, "cursor-p", cursor_p, 1, kFixed, "(tree01-ext::object)",              \
        "Whether OBJECT is a cursor made by MAKE-CURSOR.")                                         \
    /* do-items */ ROW(DoItems, "do-items", do_items, 2, kMacro,                                      \
        "((tree01-ext::item tree01-ext::set common-lisp:&key tree01-ext::from tree01-ext::below tree01-ext::above tree01-ext::descending) common-lisp:&body tree01-ext::body)", \
        "Runs BODY with ITEM bound to each item of SET in turn, as a cursor made by MAKE-CURSOR\n" \
        "with the same keyword arguments passes them, inside a block named NIL; returns NIL.")    \
    /* delete-max */ ROW(DeleteMax, "delete-max", delete_max, 1, kFixed, "(tree01-ext::set)",         \
        "Removes the item of SET with the largest key, as (FUNCALL SET 'DELETE item) does, and\n"  \
        "returns it and T; NIL and NIL if SET is empty.")                                          \
    /* delete-within */ ROW(DeleteWithin, "delete-within", delete_within, 3, kKeywords,               \
        "(tree01-ext::set tree01-ext::lower tree01-ext::upper common-lisp:&key tree01-ext::lower-exclusive tree01-ext::upper-exclusive)", \
        "Removes the items ITEMS-WITHIN lists with the same arguments, each as\n"                  \
        "(FUNCALL SET 'DELETE item) does, in ascending order; returns how many were removed.")    \
    /* set-union */ ROW(SetUnion, "set-union", set_union, 2, kFixed, "(tree01-ext::set1 tree01-ext::set2)", \
        "A new set of the items of SET1 and those of SET2 whose keys SET1 does not hold.")        \
    /* set-intersection */ ROW(SetIntersection, "set-intersection", set_intersection, 2, kFixed, "(tree01-ext::set1 tree01-ext::set2)", \
        "A new set of the items of SET1 whose keys SET2 holds too.")                               \
    /* set-minus */ ROW(SetMinus, "set-minus", set_minus, 2, kFixed, "(tree01-ext::set1 tree01-ext::set2)", \
        "A new set of the items of SET1 whose keys SET2 does not hold.")                           \
    /* subset-p */ ROW(SubsetP, "subset-p", subset_p, 2, kFixed, "(tree01-ext::set1 tree01-ext::set2)", \
        "Whether SET2 holds the key of every item of SET1.")                                       \
    /* set-equal-p */ ROW(SetEqualP, "set-equal-p", set_equal_p, 2, kFixed, "(tree01-ext::set1 tree01-ext::set2)", \
        "Whether SET1 and SET2 hold the same keys.")                                               \
    /* copy-set */ ROW(CopySet, "copy-set", copy_set, 1, kFixed, "(tree01-ext::set)",                 \
        "A new set of the items of SET.")                                                          \
    /* set-from-sorted */ ROW(SetFromSorted, "set-from-sorted", set_from_sorted, 1, kFixed, "(tree01-ext::items)", \
        "A new set of ITEMS, a list or vector in ascending order of keys, built as inserting\n"   \
        "them middle item first would build it.")
// clang-format on

enum ReaderSlot : int {
    // Sets the numbering without taking up a slot: an enumerator with no value of its own is one
    // more than the one before, so the first constant in the list lands exactly on
    // kMessageSlotsEnd, directly after the slots shared with the module. If kMessageSlotsEnd were
    // 20, this would be 19, kSlotLowerExclusive 20 and kSlotUpperExclusive 21. Without the - 1,
    // every slot below would move up by one and VV[...] would read the neighbouring constant.
    // Since its value lies below the library's own range, it must not be used to index one of the
    // library's own constants.
    kFirstReaderSlot = kMessageSlotsEnd - 1,
#define TREE01_READER_SLOT(slot, printed) slot,
    // The order of the rows alone decides each number; the printed form is dropped here, so a
    // vector filled from these lists has to keep the same order. Inserting a row shifts all later
    // slots. The function names follow directly: with kMessageSlotsEnd at 20, the 29 constants
    // take 20 to 48, the 27 names 49 to 75, and kReaderConstantCount becomes 76, a total that
    // includes the shared slots in front, not just the library's own. The Name suffix keeps rows
    // such as MakeCursor and CursorNext apart from the constants kSlotMakeCursor and
    // kSlotCursorNext.
    TREE01_READER_CONSTANTS(TREE01_READER_SLOT)
#undef TREE01_READER_SLOT
#define TREE01_READER_NAME_SLOT(row, name, entry, required, call, lambda_list, doc) \
    kSlot##row##Name,
        TREE01_READER_FUNCTIONS(TREE01_READER_NAME_SLOT)
#undef TREE01_READER_NAME_SLOT
            kReaderConstantCount
};

}  // namespace tree01::reader
