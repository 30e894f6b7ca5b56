// The library's functions as the runtime calls them, each with its arguments checked: the
// Lisp face of ordered_reads.h. image.cpp registers them in the package TREE01-EXT.
#pragma once

#include <ecl/ecl.h>

namespace tree01::reader {

// Sets are recognised by the code of their closures, which the library reads off a set that
// the module's tree01 makes when the library is loaded. False if tree01 is not the module's.
bool learn_set_code(cl_object tree01_function);

cl_object set_p(cl_object object);
cl_object map_items(cl_object function, cl_object set);
cl_object items(cl_object set);
cl_object items_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...);
cl_object count_within(cl_narg narg, cl_object set, cl_object lower, cl_object upper, ...);
cl_object ceiling_item(cl_object set, cl_object key);
cl_object floor_item(cl_object set, cl_object key);
cl_object max_item(cl_object set);

}  // namespace tree01::reader
