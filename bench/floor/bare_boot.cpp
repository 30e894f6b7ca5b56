// bare-boot: boots the runtime and shuts it down again, with the options tree01-sort boots it
// with and nothing else, so that the command's start-up can be measured against the least a
// process embedding the runtime can cost. The collector's sizes and marker count come from
// the environment (GC_INITIAL_HEAP_SIZE, GC_MARKERS), as the command's start-up sets them.
#include <ecl/ecl.h>
#include <gc/gc.h>

#include <csignal>

int main(int argc, char **argv) {
    GC_set_warn_proc(GC_ignore_warn_proc);
    ecl_set_option(ECL_OPT_TRAP_SIGPIPE, 0);
    ecl_set_option(ECL_OPT_TRAP_SIGINT, 0);
    ecl_set_option(ECL_OPT_SIGNAL_HANDLING_THREAD, 0);
    GC_set_suspend_signal(SIGRTMIN + 5);
    GC_set_thr_restart_signal(SIGRTMIN + 6);
    cl_boot(argc, argv);
    cl_shutdown();
    return 0;
}
