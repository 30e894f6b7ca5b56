// Fitting the runtime's start to the process's resource limits. Under a small stack, address
// space or process limit the runtime fails inside its boot with an abort, a crash or a
// multi-line report; what can be known beforehand is checked here instead, and the boot is
// made as small as the limits need: fewer collector marker threads, a heap that fits in the
// address space.
#pragma once

#include "cli/messages/failure.h"
#include "cli/memory/heap_policy.h"

namespace tree01_sort {

// Before the runtime boots, after the heap is planned: may lower `heap` to fit the address
// space, and sets how many threads the collector marks with. Returns the limit the runtime
// cannot start under.
Failure fit_boot_to_limits(HeapPlan &heap);

}  // namespace tree01_sort
