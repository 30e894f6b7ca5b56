// See boot_reading.h. The thread is a plain one: the collector does not know it, never
// stops it and never scans it, which is right for a thread that touches no runtime object.
#include "cli/runs/boot_reading.h"

#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

#include "cli/settings/size_setting.h"

// The runtime's headers route thread creation through the collector.
#undef pthread_create
#undef pthread_join

namespace tree01_sort {

namespace {

// Below this many descriptors the thread could hold the one the runtime needs to load the
// module.
constexpr rlim_t kDescriptorsForReadingAhead = 64;

bool fits_ahead(const void *reading, std::size_t bytes) {
    return bytes <= static_cast<const BootReading *>(reading)->room;
}

void *read_ahead(void *cutter) {
    read_first_run_ahead(*static_cast<RunCutter *>(cutter));
    return nullptr;
}

bool descriptors_to_spare() {
    struct rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           limit.rlim_cur >= kDescriptorsForReadingAhead;
}

}  // namespace

bool byte_route_open() {
    static const bool open = !environment_sets("TREE01_STRING_LINES");
    return open;
}

void start_reading_ahead(BootReading &reading, RunCutter &cutter, std::size_t room,
                         unsigned thread_limit) {
    reading.cutter = &cutter;
    reading.after = cutter.held->may_hold;
    // --parallel=1 asks for one thread in all, and this would be a second.
    if (!byte_route_open() || !descriptors_to_spare() || thread_limit == 1) return;
    reading.room = room;
    cutter.held->may_hold = BufferAllowance{fits_ahead, &reading};
    // Every signal goes to the main thread, whose handlers expect it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    reading.reading = pthread_create(&reading.reader, nullptr, read_ahead, &cutter) == 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void finish_reading_ahead(BootReading &reading) {
    if (reading.finished) return;
    reading.finished = true;
    if (reading.reading) pthread_join(reading.reader, nullptr);
    if (reading.cutter == nullptr) return;
    HeldLines &held = *reading.cutter->held;
    held.may_hold = reading.after;
    // Refused only for want of room while the runtime booted: tried again with what the
    // heap leaves.
    if (held.failure.kind == FailureKind::kMemory) held.failure = no_failure();
}

bool reading_ahead_over(const BootReading &reading) {
    return !reading.reading || reading.finished;
}

}  // namespace tree01_sort
