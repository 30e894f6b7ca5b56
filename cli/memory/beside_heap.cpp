// See beside_heap.h.
#include "cli/memory/beside_heap.h"

#include <gc/gc.h>

namespace tree01_sort {

namespace {

bool fits_beside_policy_heap(const void *policy, std::size_t bytes) {
    return fits_beside_heap(*static_cast<const HeapPolicy *>(policy), bytes);
}

}  // namespace

bool fits_beside_heap(const HeapPolicy &policy, std::size_t bytes) {
    const std::size_t limit = policy.limit;
    if (limit == 0) return true;
    // Unsynchronized, which is enough while only the reading thread allocates; heap returned
    // to the system is not counted.
    const std::size_t heap = GC_get_heap_size();
    return heap <= limit && bytes <= limit - heap;
}

BufferAllowance allowance_beside_heap(const HeapPolicy &policy) {
    return BufferAllowance{fits_beside_policy_heap, &policy};
}

}  // namespace tree01_sort
