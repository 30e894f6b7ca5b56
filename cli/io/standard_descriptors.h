// Guarding descriptors 0, 1 and 2 before anything else opens a file.
#pragma once

namespace tree01_sort {

struct StandardDescriptors {
    bool input_was_closed = false;
};

// Occupies each closed standard descriptor with /dev/null opened in the opposite direction.
// An input file or the runtime can then never be handed descriptor 1 and receive the
// sorted output, while reads from a closed standard input and writes to a closed standard
// output still fail with EBADF, as they would have.
StandardDescriptors guard_standard_descriptors();

}  // namespace tree01_sort
