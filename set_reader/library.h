// The library's functions as the runtime calls them, each with its arguments checked: the
// Lisp face of ordered_reads.h, cursor.h, set_algebra.h and new_sets.h. image.cpp registers
// them in the package TREE01-EXT.
#pragma once

#include <ecl/ecl.h>

namespace tree01::reader::lisp {

// The argument itself if it is a set, else the runtime's type error.
cl_object checked_set(cl_object object);

// Reads (library.cpp).
cl_object set_p(cl_object object);
cl_object map_items(cl_object function, cl_object set);
cl_object items(cl_object set);
cl_object items_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...);
cl_object count_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...);
cl_object ceiling_item(cl_object set, cl_object key);
cl_object floor_item(cl_object set, cl_object key);
cl_object higher_item(cl_object set, cl_object key);
cl_object lower_item(cl_object set, cl_object key);
cl_object min_item(cl_object set);
cl_object max_item(cl_object set);
cl_object item_at_rank(cl_object set, cl_object rank);
cl_object rank_of(cl_object set, cl_object key);

// Cursors (library_cursors.cpp).
cl_object make_cursor(cl_narg narg, cl_object set, ...);
cl_object cursor_next(cl_object cursor);
cl_object cursor_previous(cl_object cursor);
cl_object cursor_p(cl_object object);
cl_object do_items(cl_object form, cl_object environment);

// Changes and new sets (library_changes.cpp; delete-within beside the reads, whose bounds it
// parses alike).
cl_object delete_max(cl_object set);
cl_object delete_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...);
cl_object set_union(cl_object first, cl_object second);
cl_object set_intersection(cl_object first, cl_object second);
cl_object set_minus(cl_object first, cl_object second);
cl_object subset_p(cl_object first, cl_object second);
cl_object set_equal_p(cl_object first, cl_object second);
cl_object copy_set(cl_object set);
cl_object set_from_sorted(cl_object items);

}  // namespace tree01::reader::lisp
