// See tree_install.h.
#include "ordered_set/tree_install.h"

#include "ordered_set/set_cells.h"

namespace tree01 {

void install_tree(cl_object set, cl_object root, cl_object count) {
    const SetCells cells(set->cclosure.env);
    cells.set_root(root);
    cells.set_item_count(count);
    // A countdown of zero operations (set_index.cpp): the next operation builds the index.
    cells.set_index(ecl_make_fixnum(0));
}

}  // namespace tree01
