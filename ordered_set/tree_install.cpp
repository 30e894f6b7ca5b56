// See tree_install.h.
#include "ordered_set/tree_install.h"

#include "ordered_set/set_cells.h"
#include "ordered_set/set_index.h"

namespace tree01 {

void install_tree(cl_object set, cl_object root, cl_object count, std::size_t operations) {
    const SetCells cells = SetCells::of(set);
    cells.set_root(root);
    cells.set_item_count(count);
    // The countdown to a first index goes on as those operations would have left it.
    count_down_first_index(cells, operations);
}

}  // namespace tree01
