// Merging sorted runs, each free of repeats, into one sorted output that holds every
// distinct line once. When there are more runs than may be merged at once, groups of them
// are first merged into new temporary files.
#pragma once

#include <cstddef>

#include "cli/io/byte_io.h"

namespace tree01_sort {

// How many runs may be merged at once: `batch_size`, kept below the descriptor limit.
int merge_width(int batch_size);

// Merges the runs in the temporary files `paths` (removing each once it has been read) into
// `sink`, at most `merge_width(batch_size)` at a time; `paths` is reordered. Returns false,
// having reported the failure, on a read or write failure or when memory runs out.
bool merge_runs(const char **paths, int count, int batch_size, ByteSink &sink);

// Merges the runs in the temporary files `paths` (removing each once it has been read) into
// one new temporary file, `merged`, while more runs are still to come. On failure, returns
// false with the message in `problem` (capacity `size`), and `merged`, when it was made,
// is left for the registry to remove.
bool merge_into_run(const char **paths, int count, const char *&merged, char *problem,
                    std::size_t size);

// Merges inputs the user gave, each already in order, into `sink` the same way, every
// distinct line once; the inputs themselves are left in place, as only the files registered
// as temporary are ever removed. Returns false, having reported the failure, as merge_runs.
bool merge_sorted_inputs(const InputFile *inputs, int count, int batch_size, ByteSink &sink);

}  // namespace tree01_sort
