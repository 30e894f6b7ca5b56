// See thread_limit.h. Set once, on the main thread, before any other thread exists.
#include "cli/thread_limit.h"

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

extern "C" unsigned tree01_sort_thread_limit() {
    return tree01_sort::thread_limit();
}
