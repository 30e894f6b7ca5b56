// See tree_install.h.
#include "ordered_set/tree_install.h"

#include "ordered_set/set_cells.h"

namespace tree01 {

void install_tree(cl_object set, cl_object root, cl_object count, std::size_t operations) {
    const SetCells cells(set->cclosure.env);
    cells.set_root(root);
    cells.set_item_count(count);
    // A new set's cell counts down the operations before its first index, one per operation
    // (set_index.cpp); at zero, the next operation builds the index.
    const cl_fixnum countdown = ecl_fixnum(cells.index());
    const cl_fixnum left = operations < static_cast<std::size_t>(countdown)
                               ? countdown - static_cast<cl_fixnum>(operations)
                               : 0;
    cells.set_index(ecl_make_fixnum(left));
}

}  // namespace tree01
