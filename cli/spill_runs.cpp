// See spill_runs.h. The runtime's loader, given a module it has loaded already, copies the
// file to a fresh name in its own temporary directory and opens that copy, which would leave
// one file per run behind after a signal. Each later run instead calls the entry point of
// the module already loaded through the runtime's ecl_init_module, which is what the loader
// does once it has the entry: the module defines its functions again and runs its sorter.
#include "cli/spill_runs.h"

#include <dlfcn.h>
#include <gc/gc.h>

#include <cstring>
#include <iterator>

#include "cli/byte_io.h"
#include "cli/heap_policy.h"
#include "cli/lisp_runtime.h"

namespace tree01_sort {

namespace {

constexpr const char *kPackage = "TREE01-SORT";

// As RUN in module_runner.cpp, with the entry called again in place of the load, and what
// load binds bound here too.
constexpr const char *kSpillForms[] = {
    "(defun run-again (input output)"
    "  (call-on-streams input output"
    "                   (lambda ()"
    "                     (let ((*package* *package*) (*readtable* *readtable*))"
    "                       (run-module-again)))))",
};

using ModuleEntry = void (*)(cl_object);
ModuleEntry module_entry = nullptr;

ModuleEntry find_loaded_entry(const ModuleFile &module) {
    // RTLD_NOLOAD finds the library the loader opened, whatever name it was opened under.
    void *library = dlopen(module.load_path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<ModuleEntry>(dlsym(library, "init_fas_CODE"));
}

cl_object run_module_again() {
    const cl_env_ptr env = ecl_process_env();
    ecl_init_module(OBJNULL, module_entry);
    ecl_return1(env, ECL_NIL);
}

// The stack below the caller's frame still holds what the finished run's frames left there,
// among it the address of the run's vector of lines, and the collector scans it as far down
// as its own frames reach: measured, the whole previous run stayed alive through the next
// one. A few frames' worth is cleared, at most half of what the stack has left.
constexpr std::size_t kClearedStack = 64u << 10;

__attribute__((noinline)) void clear_stack_below() {
    const cl_env_ptr env = ecl_process_env();
    char *here = static_cast<char *>(__builtin_frame_address(0));
    const std::size_t room =
        env->cs_limit != nullptr && here > env->cs_limit ? (here - env->cs_limit) / 2 : 0;
    const std::size_t bytes = room < kClearedStack ? room : kClearedStack;
    if (bytes == 0) return;
    char *area = static_cast<char *>(__builtin_alloca(bytes));
    std::memset(area, 0, bytes);
    // Keeps the stores, which the compiler would otherwise drop as dead.
    asm volatile("" : : "r"(area) : "memory");
}

cl_object failure_text(const char *text) {
    return ecl_make_simple_base_string(text, -1);
}

// Writes out the run that just ended, and closes its file.
cl_object finish_run(RunCutter &cutter) {
    char line[2048];
    ByteSink &sink = *cutter.sink;
    if (!sink_flush(sink)) {
        describe_sink_failure(line, sizeof line, sink);
        return failure_text(line);
    }
    if (!finish_run_file(cutter, sink.error_number)) {
        describe_sink_failure(line, sizeof line, sink);
        return failure_text(line);
    }
    return ECL_NIL;
}

// The next run, as one call of the Lisp function RUN-AGAIN or RUN.
cl_object run_again(const ModuleFile &module, cl_object input, cl_object output) {
    if (!module.is_lisp_source)
        return cl_funcall(3, lisp_symbol("RUN-AGAIN", kPackage), input, output);
    return cl_funcall(6, lisp_symbol("RUN", kPackage),
                      ecl_make_simple_base_string(module.load_path, -1), ECL_T,
                      ecl_make_simple_base_string(module.shown_name, -1), input, output);
}

}  // namespace

cl_object sort_remaining_runs(const ModuleFile &module, RunCutter &cutter, cl_object input,
                              cl_object output) {
    cl_object failure = finish_run(cutter);
    if (!Null(failure) || !start_next_run(cutter)) return failure;
    if (!module.is_lisp_source) {
        module_entry = find_loaded_entry(module);
        if (module_entry == nullptr) return failure_text("cannot find the loaded module's entry");
        define_lisp_function(kPackage, "RUN-MODULE-AGAIN", run_module_again);
        eval_forms_in_package(kPackage, kSpillForms, std::size(kSpillForms));
    }
    tune_collector_for_runs();
    do {
        // The previous run's lines are garbage now; collecting them before the next run fills
        // the heap keeps the two from ever being in memory together. Where the heap's free
        // space already holds a whole run (small budgets), the next run needs no growth and a
        // collection per run would only cost its time, a full mark each.
        if (GC_get_free_bytes() < cutter.budget) {
            clear_stack_below();
            GC_gcollect();
        }
        failure = run_again(module, input, output);
        if (Null(failure)) failure = finish_run(cutter);
    } while (Null(failure) && start_next_run(cutter));
    return failure;
}

}  // namespace tree01_sort
