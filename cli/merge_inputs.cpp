// See merge_inputs.h. More inputs than may be open at once are first merged in groups into
// temporary files, as runs are, so -T and --batch-size apply here too.
#include "cli/merge_inputs.h"

#include <unistd.h>

#include <cstdlib>

#include "cli/byte_io.h"
#include "cli/diagnostics.h"
#include "cli/run_merge.h"
#include "cli/temporary_files.h"

namespace tree01_sort {

int merge_inputs_to_standard_output(const SpillSettings &spill, const InputFile *inputs,
                                    int count) {
    choose_temporary_directories(spill.temporary_directories, spill.temporary_directory_count);
    // Its buffer is too big for the stack.
    ByteSink *sink = static_cast<ByteSink *>(std::malloc(sizeof(ByteSink)));
    if (sink == nullptr) {
        report("memory exhausted");
        return 2;
    }
    init_byte_sink(*sink, STDOUT_FILENO);
    int status = merge_sorted_inputs(inputs, count, spill.batch_size, *sink) ? 0 : 2;
    if (status == 0 && !sink_flush(*sink)) {
        char line[256];
        describe_sink_failure(line, sizeof line, *sink);
        report(line);
        status = 2;
    }
    remove_all_temporary_files();
    std::free(sink);
    return status;
}

}  // namespace tree01_sort
