// The memory one run may use, shared by the Lisp heap and the command's own buffers outside
// it (the lines held as bytes, cli/held_lines.h, and any other buffer that grows with the
// input). The heap's limit is the budget; a buffer outside the heap may grow only as long as
// it fits beside the heap as the heap is now.
#pragma once

#include <cstddef>

namespace tree01_sort {

// Before the runtime boots. Until it is called nothing is limited.
void set_memory_budget(std::size_t bytes);
std::size_t memory_budget();

// Whether `bytes` held outside the heap, on top of the heap's present size, stay within the
// budget. Only after the runtime has booted.
bool fits_beside_heap(std::size_t bytes);

}  // namespace tree01_sort
