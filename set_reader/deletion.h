// Removing an item from a set by sending the set its own DELETE message, so that the tree,
// the count and the comparisons made are exactly the message's.
#pragma once

#include <ecl/ecl.h>

#include "base/runtime_symbols.h"
#include "ordered_set/set_cells.h"

namespace tree01::reader {

// True if the message removed an item (the count went down); *answer (if given) is what the
// message returned.
inline bool delete_item(cl_object set, cl_object item, cl_object *answer = nullptr) {
    const SetCells cells = SetCells::of(set);
    cl_object before = cells.item_count();
    cl_object returned = cl_funcall(3, set, standard_symbol(kSymDelete), item);
    if (answer != nullptr) *answer = returned;
    return ecl_number_compare(cells.item_count(), before) < 0;
}

}  // namespace tree01::reader
