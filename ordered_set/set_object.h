// Set objects: `tree01` makes a new, empty ordered set as a runtime closure whose code,
// `dispatch`, answers the eight messages on the set's own cells.
#pragma once

#include <ecl/ecl.h>

namespace tree01 {

// The global function tree01 (no arguments): a new set object.
cl_object tree01_new();

// The handler of every set object: a message symbol, then for insert, lookup and delete
// the item; further arguments are ignored.
cl_object dispatch(cl_narg narg, cl_object message, ...);

}  // namespace tree01
