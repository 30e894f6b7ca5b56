// See lisp_runtime.h.
#include "cli/runtime/lisp_runtime.h"

#include <gc/gc.h>
#include <unistd.h>

#include <csignal>

#include "cli/runtime/boot_failure.h"
#include "cli/messages/failure.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

namespace {

// The collector gives up (no room for its mark stack, say, while booting under a failing
// mmap) by aborting, often with no reason of its own. This makes that the command's one line
// and status 2; the collector holds its lock here, so nothing of the runtime is called and
// nothing can return: the failure is reported here, not in main.
void collector_gave_up(const char *reason) {
    const int status = report_failure_to_real_standard_error(
        text_failure(FailureKind::kCollectorGaveUp, reason, 0));
    remove_all_temporary_files();
    _exit(status);
}

}  // namespace

void boot_runtime(int argc, char **argv) {
    GC_set_abort_func(collector_gave_up);
    // The collector's warnings (a marker thread it could not start, a heap it could not
    // grow) are news to nobody reading a filter's standard error: what they lead to is
    // reported on its own. GC_PRINT_STATS still shows them.
    GC_set_warn_proc(GC_ignore_warn_proc);
    ecl_set_option(ECL_OPT_TRAP_SIGPIPE, 0);
    ecl_set_option(ECL_OPT_TRAP_SIGINT, 0);
    // The runtime's thread for asynchronous signals would serve none here (the two above are
    // left to their default actions) and costs a thread and a pipe: under a tight descriptor
    // limit the pipe fails, the thread ends and boot waits for it for ever.
    ecl_set_option(ECL_OPT_SIGNAL_HANDLING_THREAD, 0);
    // The collector stops and resumes threads with SIGPWR and SIGXCPU unless told otherwise,
    // so that a SIGPWR from outside suspended the process for ever and the soft CPU limit's
    // SIGXCPU was swallowed. Real-time signals nobody sends leave both their default
    // actions; the runtime's own thread interrupts use SIGRTMIN+2.
    GC_set_suspend_signal(SIGRTMIN + 5);
    GC_set_thr_restart_signal(SIGRTMIN + 6);
    begin_watching_boot();
    cl_boot(argc, argv);
    end_watching_boot();
}

void shutdown_runtime() {
    cl_shutdown();
}

void signal_error_text(const char *text) {
    FEerror("~A", 1, ecl_make_simple_base_string(text, -1));
}

cl_object lisp_symbol(const char *name, const char *package) {
    return ecl_make_symbol(name, package);
}

cl_object ensure_package(const char *name) {
    cl_object package_name = ecl_make_constant_base_string(name, -1);
    cl_object found = cl_find_package(package_name);
    if (!Null(found)) return found;
    return cl_make_package(3, package_name, ecl_make_keyword("USE"),
                           ecl_list1(ecl_make_constant_base_string("COMMON-LISP", -1)));
}

void eval_forms_in_package(const char *package, const char *const *forms, std::size_t count) {
    const cl_env_ptr env = ecl_process_env();
    ecl_bds_bind(env, lisp_symbol("*PACKAGE*", "CL"), ensure_package(package));
    for (std::size_t i = 0; i < count; ++i) cl_eval(ecl_read_from_cstring(forms[i]));
    ecl_bds_unwind1(env);
}

}  // namespace tree01_sort
