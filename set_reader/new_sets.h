// The sets the library makes (copies, the results of set algebra, sets built from sorted
// items), made by the module's tree01 and given a tree the documentation defines: the tree
// that inserting the items middle item first would build. Of the items in ascending order the
// root holds the middle one (of two middle ones the later), and each subtree is built the same
// way from the items on its side, so the tree is balanced.
//
// Where the items' keys are all strings, or all reals, the comparisons of that kind are the
// runtime's own and the items strictly ascend, the insertions could not be observed: the tree
// is built at once, in O(n), comparing nothing. Otherwise the items are inserted in that order
// by the set's own INSERT message, which compares as it always does.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>

namespace tree01::reader {

// Items collected one at a time, in collector memory the collector scans.
struct ItemVector {
    cl_object *items = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;

    void push(cl_object item);
};

// A new set of the items (in the order they are given).
cl_object new_set_of(const ItemVector &items);

// The function the library makes sets with, learned when it is loaded.
void learn_set_maker(cl_object tree01_function);

}  // namespace tree01::reader
