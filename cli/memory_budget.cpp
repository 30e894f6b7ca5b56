// See memory_budget.h.
#include "cli/memory_budget.h"

#include <gc/gc.h>

namespace tree01_sort {

namespace {

std::size_t budget = 0;

}  // namespace

void set_memory_budget(std::size_t bytes) {
    budget = bytes;
}

std::size_t memory_budget() {
    return budget;
}

bool fits_beside_heap(std::size_t bytes) {
    if (budget == 0) return true;
    // Unsynchronized, which is enough while only the reading thread allocates; heap returned
    // to the system is not counted.
    const std::size_t heap = GC_get_heap_size();
    return heap <= budget && bytes <= budget - heap;
}

}  // namespace tree01_sort
