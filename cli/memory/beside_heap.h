// The heap limit shared by the Lisp heap and the command's own buffers outside it (the lines
// held as bytes, cli/io/held_lines.h, and any other buffer that grows with the input): a buffer
// outside the heap may grow only as long as it fits beside the heap as the heap is now.
#pragma once

#include <cstddef>

namespace tree01_sort {

// Before the runtime boots. Until it is called nothing is limited.
void share_heap_limit(std::size_t heap_limit);

// Whether `bytes` held outside the heap, on top of the heap's present size, stay within the
// heap limit. Only after the runtime has booted.
bool fits_beside_heap(std::size_t bytes);

}  // namespace tree01_sort
