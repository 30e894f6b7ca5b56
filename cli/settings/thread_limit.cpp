// See thread_limit.h. Set once, on the main thread, before any other thread exists.
#include "cli/settings/thread_limit.h"

#include "base/command_contract.h"

namespace tree01_sort {

namespace {

unsigned most_threads = kNoThreadLimit;

}  // namespace

void set_thread_limit(unsigned most) {
    most_threads = most;
}

unsigned thread_limit() {
    return most_threads;
}

}  // namespace tree01_sort

extern "C" __attribute__((visibility("default"))) unsigned tree01_sorting_thread_cap(void) {
    const unsigned most = tree01_sort::thread_limit();
    return most == tree01_sort::kNoThreadLimit ? 0 : most;
}
