// The most threads the command works with at once (--parallel), kept for the whole run: the
// collector's marker threads are fitted to it before the boot, and the module asks for it,
// through the exported function below, before it splits a sort among threads.
#pragma once

namespace tree01_sort {

// None when never set: every part then picks its own count.
inline constexpr unsigned kNoThreadLimit = ~0u;

void set_thread_limit(unsigned most);
unsigned thread_limit();

}  // namespace tree01_sort

// For the module, which finds it among the process's global symbols: the most threads it may
// sort with at once, kNoThreadLimit when the user set none.
extern "C" __attribute__((visibility("default"))) unsigned tree01_sort_thread_limit();
