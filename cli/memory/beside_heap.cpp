// See beside_heap.h.
#include "cli/memory/beside_heap.h"

#include <gc/gc.h>

namespace tree01_sort {

namespace {

std::size_t shared_limit = 0;

}  // namespace

void share_heap_limit(std::size_t heap_limit) {
    shared_limit = heap_limit;
}

bool fits_beside_heap(std::size_t bytes) {
    if (shared_limit == 0) return true;
    // Unsynchronized, which is enough while only the reading thread allocates; heap returned
    // to the system is not counted.
    const std::size_t heap = GC_get_heap_size();
    return heap <= shared_limit && bytes <= shared_limit - heap;
}

}  // namespace tree01_sort
