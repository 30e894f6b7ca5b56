// The most threads the command works with at once (--parallel), kept for the whole run: the
// collector's marker threads are fitted to it before the boot, and the module asks for it,
// through tree01_sorting_thread_cap (base/command_contract.h), before it splits a sort among
// threads.
#pragma once

namespace tree01_sort {

// None when never set: every part then picks its own count.
inline constexpr unsigned kNoThreadLimit = ~0u;

void set_thread_limit(unsigned most);
unsigned thread_limit();

}  // namespace tree01_sort
