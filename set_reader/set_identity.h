// Knowing a set when the library is given one. A set is a closure of the module's code; the
// module may be loaded again (the runtime then loads a fresh copy of the same file, at another
// address), and so may the library, so a set is known by where its code lies within the copy
// that made it: the distance from the copy's entry point to the set's code, which every copy
// of one build shares and another build of the module does not. The library learns that
// distance from a set that the module's tree01 makes when the library is loaded.
#pragma once

#include <ecl/ecl.h>

namespace tree01::reader {

// Learns the distance from tree01 (the function named tree01 when the library loads); false
// if tree01 is not the module's.
bool learn_set_code(cl_object tree01_function);

// Whether object is a set of a copy of the build the library learned.
bool is_set(cl_object object);

}  // namespace tree01::reader
