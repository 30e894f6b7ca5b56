// tree01-sort: writes the distinct lines of its input in byte order, by loading tree01.fas
// into an embedded ECL with byte-transparent standard streams. Everything that can fail
// before the runtime starts (options, input files, the module's location) is checked first,
// so those failures cost no boot and happen before any input is read.
#include <unistd.h>

#include <new>

#include "cli/boot_limits.h"
#include "cli/byte_io.h"
#include "cli/command_line.h"
#include "cli/diagnostics.h"
#include "cli/heap_policy.h"
#include "cli/input_files.h"
#include "cli/lisp_runtime.h"
#include "cli/memory_budget.h"
#include "cli/merge_inputs.h"
#include "cli/module_file.h"
#include "cli/module_path.h"
#include "cli/module_runner.h"
#include "cli/run_cutter.h"
#include "cli/run_merge.h"
#include "cli/spill_runs.h"
#include "cli/standard_descriptors.h"
#include "cli/temporary_files.h"
#include "cli/thread_limit.h"

using namespace tree01_sort;

namespace {

// The I/O state lives for the whole run and is too big for the stack; none of it holds
// runtime objects, so the collector need not see it.
LineSource line_source;
ByteSink byte_sink;
ModuleFile module;
RunCutter run_cutter;

// The runs' temporary files, merged into standard output.
int merge_to_standard_output(const SpillSettings &spill) {
    init_byte_sink(byte_sink, STDOUT_FILENO);
    if (!merge_runs(run_cutter.run_paths, run_cutter.run_count, spill.batch_size, byte_sink))
        return 2;
    if (sink_flush(byte_sink)) return 0;
    char line[256];
    describe_sink_failure(line, sizeof line, byte_sink);
    report(line);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    const StandardDescriptors descriptors = guard_standard_descriptors();

    const char **operands = new (std::nothrow) const char *[argc > 1 ? argc : 1];
    const char **directories = new (std::nothrow) const char *[argc > 1 ? argc : 1];
    InputFile *inputs = new (std::nothrow) InputFile[argc > 1 ? argc : 1];
    if (operands == nullptr || directories == nullptr || inputs == nullptr) {
        report("memory exhausted");
        return 2;
    }

    const CommandLine command = parse_command_line(argc, argv, operands, directories);
    switch (command.action) {
        case CommandLine::Action::kUsageError:
            return 2;
        case CommandLine::Action::kHelp:
            return print_help();
        case CommandLine::Action::kVersion:
            return print_version();
        case CommandLine::Action::kSort:
            break;
    }
    set_thread_limit(command.thread_limit);

    int input_count = 0;
    if (!check_input_files(command, descriptors, inputs, input_count)) return 2;
    if (command.merge) {
        const int status = merge_inputs_to_standard_output(command.spill, inputs, input_count);
        delete[] inputs;
        delete[] directories;
        delete[] operands;
        return status;
    }
    ModulePath module_path;
    if (!locate_module(module_path)) return 2;
    if (!open_module(module_path, module)) return 2;
    HeapPlan heap;
    if (!plan_heap(inputs, input_count, heap)) return 2;
    if (!fit_boot_to_limits(heap)) return 2;
    const std::size_t run_budget = choose_run_budget(command.spill, heap.limit);
    // A heap reserved beyond one run's budget would only fill with garbage before collecting.
    if (heap.initial > run_budget) heap.initial = run_budget;
    choose_temporary_directories(command.spill.temporary_directories,
                                 command.spill.temporary_directory_count);
    set_run_batch_size(command.spill.batch_size);
    prepare_collector(heap);
    cap_heap_growth(run_budget);
    boot_runtime(argc, argv);
    tune_collector();

    init_line_source(line_source, inputs, input_count, fits_beside_heap);
    init_byte_sink(byte_sink, STDOUT_FILENO);
    init_run_cutter(run_cutter, run_budget, byte_sink);
    line_source.runs = &run_cutter;
    int status = run_module(module, line_source, byte_sink);
    if (status == 0 && run_cutter.run_count > 0) status = merge_to_standard_output(command.spill);
    remove_all_temporary_files();
    release_run_cutter(run_cutter);
    shutdown_runtime();
    delete[] inputs;
    delete[] directories;
    delete[] operands;
    return status;
}
