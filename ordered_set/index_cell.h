// What a set's fourth cell holds: its key index wrapped in a foreign-data object, or, while
// the set has none, a countdown (a fixnum). And the rule by which a set trusts the index it
// holds. Shared by the set's own code (set_index.cpp) and by the checks of its state.
#pragma once

#include <ecl/ecl.h>

#include "ordered_set/key_index.h"

namespace tree01 {

// The index held in the cell's value, or null.
inline KeyIndex *index_in(cl_object cell_value) {
    if (ecl_t_of(cell_value) != t_foreign) return nullptr;
    return static_cast<KeyIndex *>(static_cast<void *>(cell_value->foreign.data));
}

inline cl_object index_cell_value(KeyIndex *index) {
    return ecl_make_foreign_data(ECL_NIL, 0, index);
}

// Whether an index may still agree with the set's tree: no change of it was cut short, and it
// holds as many entries as the set counts items (less the count's offset, see KeyIndex). An
// index that fails this is never used again; a new one is built from the tree.
inline bool index_may_be_trusted(const KeyIndex &index, cl_object item_count) {
    return !index.in_change() && ECL_FIXNUMP(item_count) &&
           ecl_fixnum(item_count) - index.count_offset() == static_cast<cl_fixnum>(index.size());
}

}  // namespace tree01
