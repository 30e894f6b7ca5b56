// The most threads the command works with at once (--parallel): the collector's marker
// threads are fitted to it before the boot, the reading ahead and the output's gathering keep
// within it, and the module asks for it, through tree01_sorting_thread_cap
// (base/command_contract.h), before it splits a sort among threads. main keeps it in the
// run's settings (run_settings.h).
#pragma once

namespace tree01_sort {

// None given: every part then picks its own count.
inline constexpr unsigned kNoThreadLimit = ~0u;

}  // namespace tree01_sort
