// tree01-sort: writes the distinct lines of its input in byte order, by loading tree01.fas
// into an embedded ECL with byte-transparent standard streams. Everything that can fail
// before the runtime starts (options, input files, the module's location) is checked first,
// so those failures cost no boot and happen before any input is read.
//
// The rooms below, each including only from the rooms listed before it
// (docs/architecture.md):
//   messages/  the one-line reports on standard error
//   settings/  the command line, sizes, the thread limit and the run's settings
//   io/        the standard descriptors, the inputs, byte-level reading and writing, the
//              lines held as bytes
//   memory/    the heap limit, the run budget and the boot's fit to the process's limits
//   runs/      cutting the input into runs, their temporary files, merging, -m, and reading
//              during the boot
//   runtime/   booting ECL, the module's file, the Lisp streams and running the module
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/command_contract.h"
#include "cli/messages/failure.h"
#include "cli/messages/diagnostics.h"
#include "cli/settings/command_line.h"
#include "cli/settings/size_setting.h"
#include "cli/settings/run_settings.h"
#include "cli/io/byte_io.h"
#include "cli/io/held_lines.h"
#include "cli/io/input_files.h"
#include "cli/io/standard_descriptors.h"
#include "cli/memory/beside_heap.h"
#include "cli/memory/heap_policy.h"
#include "cli/memory/memory_plan.h"
#include "cli/runs/boot_reading.h"
#include "cli/runs/merge_inputs.h"
#include "cli/runs/run_cutter.h"
#include "cli/runs/run_levels.h"
#include "cli/runs/run_merge.h"
#include "cli/runs/temporary_files.h"
#include "cli/runtime/byte_output_stream.h"
#include "cli/runtime/line_input_stream.h"
#include "cli/runtime/lisp_runtime.h"
#include "cli/runtime/module_file.h"
#include "cli/runtime/module_path.h"
#include "cli/runtime/module_runner.h"

using namespace tree01_sort;

namespace {

// Everything the command keeps for the run, made once by main and handed down from here: too
// big for the stack (the buffers), and holding no runtime object, so the collector need not
// see it. It outlives the runtime, so that code run while the runtime shuts down still finds
// what the output stream reaches (the settings' terminator) after the held lines are released.
struct RunContext {
    RunSettings settings;
    TemporaryDirectories directories;
    HeapPolicy heap;
    HeldLines held_lines;
    ByteSink byte_sink;
    ModuleFile module;
    RunCutter run_cutter;
    BootReading reading;
    LineInput input_stream;    // what the module's standard input reaches
    ByteOutput output_stream;  // and its standard output
};

// Reads are this big: a few system calls per megabyte, and about as much slack held.
constexpr std::size_t kReadBlock = 1u << 20;
// Where the output goes: standard output, or -o FILE opened before any input is read.
struct Output {
    int fd;
    const char *name;  // null for standard output
    bool truncate_first;
};

void init_output_sink(ByteSink &sink, const Output &output) {
    if (output.name == nullptr)
        init_byte_sink(sink, output.fd);
    else
        init_output_file_sink(sink, output.fd, output.name, output.truncate_first);
}

// TREE01_READ_BLOCK, for tests that need reads small enough to cut lines anywhere.
std::size_t read_block() {
    const char *value = std::getenv("TREE01_READ_BLOCK");
    const long bytes = value != nullptr ? std::atol(value) : 0;
    return bytes > 0 ? static_cast<std::size_t>(bytes) : kReadBlock;
}

// TREE01_SCAN_COUNT: how many bytes the search for line ends passed over, reported at the
// end, so that a test can see each byte read searched once however the reads cut the lines
// (reads are counted from outside; the search can only be counted here).
void report_scan_count(std::uint64_t scanned) {
    if (!environment_sets("TREE01_SCAN_COUNT")) return;
    char line[128];
    std::snprintf(line, sizeof line, "scanned %" PRIu64 " bytes for line ends", scanned);
    report(line);
}

// The runs' temporary files, merged into the output.
int merge_to_output(RunContext &context, const SpillSettings &spill, const Output &output) {
    ByteSink &sink = context.byte_sink;
    init_output_sink(sink, output);
    Failure failure =
        merge_runs(context.run_cutter.run_paths, context.run_cutter.run_count, spill.batch_size,
                   context.settings.terminator, context.directories, sink);
    if (!failure.failed() && !sink_flush(sink)) failure = sink_failure(sink);
    return failure.failed() ? report_failure(failure) : 0;
}

}  // namespace

int main(int argc, char **argv) {
    const StandardDescriptors descriptors = guard_standard_descriptors();

    const char **operands = new (std::nothrow) const char *[argc > 1 ? argc : 1];
    const char **directories = new (std::nothrow) const char *[argc > 1 ? argc : 1];
    InputFile *inputs = new (std::nothrow) InputFile[argc > 1 ? argc : 1];
    RunContext *const context = new (std::nothrow) RunContext{};
    if (operands == nullptr || directories == nullptr || inputs == nullptr || context == nullptr) {
        return report_failure(memory_failure());
    }

    CommandLine command;
    const Failure misuse = parse_command_line(argc, argv, operands, directories, command);
    if (misuse.failed()) return report_failure(misuse);
    switch (command.action) {
        case CommandLine::Action::kHelp:
            return report_failure(print_help());
        case CommandLine::Action::kVersion:
            return report_failure(print_version());
        case CommandLine::Action::kSort:
            break;
    }
    RunSettings &settings = context->settings;
    settings.thread_limit = command.thread_limit;

    int input_count = 0;
    const Failure unreadable =
        check_input_files(command.files, command.file_count, descriptors, inputs, input_count);
    if (unreadable.failed()) return report_failure(unreadable);
    Output output{STDOUT_FILENO, nullptr, false};
    if (command.output_file != nullptr) {
        output.name = command.output_file;
        const Failure unopened = open_output_file(output.name, output.fd, output.truncate_first);
        if (unopened.failed()) return report_failure(unopened);
    }
    // The one place the byte that ends every line is chosen; everything else is handed it.
    settings.terminator = command.zero_terminated ? '\0' : '\n';
    context->directories = choose_temporary_directories(command.spill.temporary_directories,
                                                        command.spill.temporary_directory_count);
    ByteSink &byte_sink = context->byte_sink;
    if (command.merge) {
        init_output_sink(byte_sink, output);
        const Failure failure =
            merge_inputs(command.spill, settings.terminator, context->directories, inputs,
                         input_count, output.name != nullptr ? output.fd : -1, byte_sink);
        const int status = failure.failed() ? report_failure(failure) : 0;
        remove_all_temporary_files();
        if (output.name != nullptr) close(output.fd);
        delete context;
        delete[] inputs;
        delete[] directories;
        delete[] operands;
        return status;
    }
    ModuleFile &module = context->module;
    ModulePath module_path;
    const Failure unlocated = locate_module(module_path);
    if (unlocated.failed()) return report_failure(unlocated);
    const Failure unopened_module = open_module(module_path, module);
    if (unopened_module.failed()) return report_failure(unopened_module);
    MemoryPlan memory{};
    memory.thread_limit = settings.thread_limit;
    const Failure unplanned =
        plan_memory(command.spill, inputs, input_count, byte_route_open(), memory);
    if (unplanned.failed()) return report_failure(unplanned);
    HeapPolicy &heap = context->heap;
    prepare_collector(memory.heap, heap);
    cap_heap_growth(heap, memory.run_budget);

    HeldLines &held_lines = context->held_lines;
    init_held_lines(held_lines, inputs, input_count, settings.terminator,
                    byte_route_open() ? read_block() : kIoBufferSize, allowance_beside_heap(heap));
    init_output_sink(byte_sink, output);
    RunCutter &run_cutter = context->run_cutter;
    init_run_cutter(run_cutter, memory.run_budget, command.spill.batch_size, held_lines, byte_sink,
                    context->directories);
    BootReading &reading = context->reading;
    start_reading_ahead(reading, run_cutter, memory.read_ahead_room, settings.thread_limit);
    context->input_stream = LineInput{&run_cutter, &reading, &heap, &settings};
    context->output_stream = ByteOutput{&byte_sink, &held_lines, &settings};

    boot_runtime(argc, argv);
    tune_collector(heap);

    ConditionReport condition_report;
    const Failure ended =
        run_module(module, context->input_stream, context->output_stream, condition_report);
    int status = ended.failed() ? report_failure(ended) : 0;
    // The sorter's last output goes out after its failure is reported, however the run ended;
    // a failure to write it is news only when nothing else has failed.
    if (!sink_flush(byte_sink) && status == 0) status = report_failure(sink_failure(byte_sink));
    // Read only once no thread reads ahead: otherwise that thread may still count.
    const std::uint64_t scanned = reading_ahead_over(reading) ? held_lines.scanned_total : 0;
    if (status == 0 && run_cutter.run_count > 0) {
        // The merge reads the runs' files: the last run's lines need no memory any more.
        if (reading_ahead_over(reading)) release_held_lines(held_lines);
        status = merge_to_output(*context, command.spill, output);
    }
    remove_all_temporary_files();
    release_run_cutter(run_cutter);
    shutdown_runtime();
    // A thread still reading ahead (loaded code that never read, a pipe nobody opened for
    // writing) may still use the lines' memory and the context; the process's end takes them.
    if (reading_ahead_over(reading)) {
        release_held_lines(held_lines);
        delete context;
    }
    if (output.name != nullptr) close(output.fd);
    report_scan_count(scanned);
    delete[] inputs;
    delete[] directories;
    delete[] operands;
    return status;
}
