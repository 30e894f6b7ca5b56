// Cursors: a place between two items of a set, moved one item at a time in either direction.
// A cursor reads through the set's key index when a read with its bounds may (ordered_reads.h),
// stepping along the index's leaves; otherwise it keeps the path from the root to the item it
// stands beside and steps along the tree, which costs O(1) per step amortised over a walk.
// Starting at a key compares as a lookup of that key does; a step compares only with the
// cursor's bound. The cursor lives in collector memory, held by a foreign-data object tagged
// TREE01-EXT::CURSOR.
#pragma once

#include <ecl/ecl.h>

#include "ordered_set/key_order.h"
#include "set_reader/ordered_reads.h"

namespace tree01::reader {

struct CursorStart {
    cl_object from = OBJNULL;  // the first key, included; none: from the end the cursor starts
    cl_object stop = OBJNULL;  // the key it stops before, in its direction; none: no bound
    bool descending = false;
};

struct Cursor;

// A new cursor on set (a set object) as the foreign-data object that holds it.
cl_object make_cursor(cl_object set, const CursorStart &start);

// The cursor held by a foreign-data object, or null if object is not a cursor.
Cursor *cursor_in(cl_object object);

// Steps past the next item in the cursor's direction (forward) or back, and returns it; none,
// with the cursor left as it was, at either end or (forward only) at the bound. Signals
// SET-CHANGED-ERROR if the set changed since the cursor was made.
Found step(Cursor &cursor, bool forward);

// The key, as the index orders it, of the item the cursor last stepped past, for a cursor
// that reads through the index; kNone otherwise.
KeyKind indexed_kind(const Cursor &cursor);
IndexKey current_key(const Cursor &cursor);

}  // namespace tree01::reader
