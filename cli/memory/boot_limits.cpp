// See boot_limits.h. The smallest sizes here were measured with this runtime on x86-64.
#include "cli/memory/boot_limits.h"

// The runtime's headers configure the collector's for threads, which the marker count needs.
#include <ecl/ecl.h>
#include <gc/gc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli/settings/size_setting.h"

namespace tree01_sort {

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;

// The runtime's boot overflows a C stack of 80 KiB; 96 KiB sufficed, sorted input included.
constexpr std::size_t kSmallestStack = 128 * kKiB;

// Address space the runtime takes while booting beyond what the process has mapped before it
// and the heap: its own stacks, the collector's tables, the module.
constexpr std::size_t kBootAddressSpace = 8 * kMiB;

// A thread's stack when the stack limit does not say.
constexpr std::size_t kUnlimitedThreadStack = 32 * kMiB;

// Extra marker threads may take up to this share of the address space for their stacks.
constexpr std::size_t kMarkerStackShare = 8;

bool finite(rlim_t value) {
    return value != RLIM_INFINITY;
}

// SIZE_MAX when unlimited.
std::size_t soft_limit(int resource) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || !finite(limit.rlim_cur)) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// What a new thread's stack takes: glibc gives it the stack limit.
std::size_t thread_stack_size() {
    const std::size_t stack = soft_limit(RLIMIT_STACK);
    return stack == SIZE_MAX ? kUnlimitedThreadStack : stack;
}

// What the process has mapped so far: libraries, the stack, the command's own buffers.
std::size_t mapped_now() {
    std::FILE *statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return 0;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    return read ? pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Marker threads beside the main one: one per further core, within the user's thread limit, as
// many as the address space spares stacks for, none when the number of processes is limited
// (a thread counts as one, and how many the user runs already is not known here).
std::size_t extra_marker_threads(std::size_t address_room, unsigned thread_limit) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::size_t extra = cores > 1 ? static_cast<std::size_t>(cores - 1) : 0;
    if (extra >= thread_limit) extra = thread_limit - 1;
    if (address_room != SIZE_MAX) {
        const std::size_t affordable = address_room / kMarkerStackShare / thread_stack_size();
        if (affordable < extra) extra = affordable;
    }
    if (geteuid() != 0 && soft_limit(RLIMIT_NPROC) != SIZE_MAX) extra = 0;
    return extra;
}

}  // namespace

Failure fit_boot_to_limits(HeapPlan &heap) {
    const std::size_t stack = soft_limit(RLIMIT_STACK);
    if (stack < kSmallestStack)
        return size_failure(FailureKind::kStackLimit, stack, kSmallestStack);

    // Anonymous mappings count against both limits; the refusal names the one that binds.
    std::size_t address_limit = soft_limit(RLIMIT_AS);
    const std::size_t data_limit = soft_limit(RLIMIT_DATA);
    const bool data_binds = data_limit < address_limit;
    if (data_binds) address_limit = data_limit;
    std::size_t room = SIZE_MAX;
    if (address_limit != SIZE_MAX) {
        const std::size_t mapped = mapped_now();
        const std::size_t need = mapped + kBootAddressSpace + kSmallestHeapLimit;
        if (address_limit < need) {
            return size_failure(
                data_binds ? FailureKind::kDataLimit : FailureKind::kAddressSpaceLimit,
                address_limit, need);
        }
        room = address_limit - mapped - kBootAddressSpace;
    }

    const std::size_t extra_markers = extra_marker_threads(room, heap.thread_limit);
    if (room != SIZE_MAX) {
        // The marker threads' stacks come out of the same room, and the heap must fit in
        // what is left, so that reaching it is the command's "memory exhausted" rather than
        // a failed mapping inside the collector.
        const std::size_t heap_room = room - extra_markers * thread_stack_size();
        if (heap.limit > heap_room) {
            heap.limit = heap_room < kSmallestHeapLimit ? kSmallestHeapLimit : heap_room;
        }
        if (heap.initial > heap.limit / 2) heap.initial = heap.limit / 2;
    }
    // Left to the collector (one per core) unless a limit says otherwise; the collector's
    // own setting, when given, is the user's.
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores > 1 && extra_markers + 1 < static_cast<std::size_t>(cores) &&
        !environment_sets("GC_MARKERS") && !environment_sets("GC_NPROCS")) {
        GC_set_markers_count(static_cast<unsigned>(extra_markers + 1));
    }
    return no_failure();
}

}  // namespace tree01_sort
