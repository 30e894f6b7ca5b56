// The heap limit shared by the Lisp heap and the command's own buffers outside it (the lines
// held as bytes, cli/io/held_lines.h, and any other buffer that grows with the input): a buffer
// outside the heap may grow only as long as it fits beside the heap as the heap is now.
#pragma once

#include <cstddef>

#include "cli/io/byte_io.h"
#include "cli/memory/heap_policy.h"

namespace tree01_sort {

// Whether `bytes` held outside the heap, on top of the heap's present size, stay within the
// limit `policy` keeps (nothing is limited until prepare_collector has set it). Only after
// the runtime has booted.
bool fits_beside_heap(const HeapPolicy &policy, std::size_t bytes);

// The allowance that asks fits_beside_heap; `policy` must outlive it.
BufferAllowance allowance_beside_heap(const HeapPolicy &policy);

}  // namespace tree01_sort
