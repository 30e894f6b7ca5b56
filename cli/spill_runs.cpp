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
#include "cli/run_merge.h"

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

// The runs written so far, by level: a run the module wrote is of level 0, and the merge of
// `width` runs of level L is a run of level L + 1. The cutter's list holds them in order of
// level, the highest first, so each level's runs lie together, and the first `width` of a
// level are merged where they lie. Merging starts only once twice `width` runs have been
// written: until then the final merge does best alone (of 22 runs, it copies 7 once before
// merging 16, where merging 16 as the 17th arrived would copy 16). From then on no level
// holds more than `width` runs for long, so at most about width - 1 files per level are
// alive at once, and the levels grow with the logarithm of the number of runs: 16 at a
// time, 1,000,000 runs leave at most 76 files.
int merge_batch_size = 16;
constexpr int kLevels = 64;
int runs_at_level[kLevels];

cl_object merge_full_levels(RunCutter &cutter) {
    const int width = merge_width(merge_batch_size);
    ++runs_at_level[0];
    if (cutter.run_count < 2 * width) return ECL_NIL;
    for (int level = 0; level + 1 < kLevels; ++level) {
        while (runs_at_level[level] >= width) {
            int start = 0;
            for (int above = level + 1; above < kLevels; ++above) start += runs_at_level[above];
            const char *merged = nullptr;
            char problem[2048];
            if (!merge_into_run(cutter.run_paths + start, width, merged, problem, sizeof problem))
                return failure_text(problem);
            cutter.run_paths[start] = merged;
            std::memmove(cutter.run_paths + start + 1, cutter.run_paths + start + width,
                         sizeof(const char *) * (cutter.run_count - start - width));
            cutter.run_count -= width - 1;
            runs_at_level[level] -= width;
            ++runs_at_level[level + 1];
        }
    }
    return ECL_NIL;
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
    // After the last run the final merge takes what there is.
    return cutter.run_over && !cutter.input_over ? merge_full_levels(cutter) : ECL_NIL;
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

void set_run_batch_size(int batch_size) {
    merge_batch_size = batch_size;
}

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
