// See run_levels.h.
#include "cli/runs/run_levels.h"

#include <cstring>

#include "cli/io/byte_io.h"
#include "cli/runs/run_merge.h"

namespace tree01_sort {

namespace {

// The runs written so far, by level (RunLevels): the cutter's list holds them in order of
// level, the highest first, so each level's runs lie together, and the first `width` of a
// level are merged where they lie. Merging starts only once twice `width` runs have been
// written: until then the final merge does best alone (of 22 runs, it copies 7 once before
// merging 16, where merging 16 as the 17th arrived would copy 16). From then on no level
// holds more than `width` runs for long, so at most about width - 1 files per level are
// alive at once, and the levels grow with the logarithm of the number of runs: 16 at a
// time, 1,000,000 runs leave at most 76 files.
Failure merge_full_levels(RunCutter &cutter) {
    const int width = merge_width(cutter.levels.batch_size);
    int *runs_at_level = cutter.levels.runs_at_level;
    ++runs_at_level[0];
    if (cutter.run_count < 2 * width) return no_failure();
    for (int level = 0; level + 1 < kRunLevels; ++level) {
        while (runs_at_level[level] >= width) {
            int start = 0;
            for (int above = level + 1; above < kRunLevels; ++above) start += runs_at_level[above];
            const char *merged = nullptr;
            const Failure failure =
                merge_into_run(cutter.run_paths + start, width, cutter.held->terminator,
                               *cutter.directories, merged);
            if (failure.failed()) return failure;
            cutter.run_paths[start] = merged;
            std::memmove(cutter.run_paths + start + 1, cutter.run_paths + start + width,
                         sizeof(const char *) * (cutter.run_count - start - width));
            cutter.run_count -= width - 1;
            runs_at_level[level] -= width;
            ++runs_at_level[level + 1];
        }
    }
    return no_failure();
}

}  // namespace

Failure finish_run(RunCutter &cutter) {
    ByteSink &sink = *cutter.sink;
    if (!sink_flush(sink) || !finish_run_file(cutter, sink.error_number)) return sink_failure(sink);
    // After the last run the final merge takes what there is.
    return cutter.run_over && !cutter.input_over ? merge_full_levels(cutter) : no_failure();
}

}  // namespace tree01_sort
