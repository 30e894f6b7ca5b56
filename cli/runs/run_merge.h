// Merging sorted runs, each free of repeats, into one sorted output that holds every
// distinct line once. When there are more runs than may be merged at once, groups of them
// are first merged into new temporary files.
#pragma once

#include <cstddef>

#include "cli/io/byte_io.h"
#include "cli/messages/failure.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

// How many runs may be merged at once: `batch_size`, kept below the descriptor limit.
int merge_width(int batch_size);

// Merges the runs in the temporary files `paths` (removing each once it has been read) into
// `sink`, at most `merge_width(batch_size)` at a time; `paths` is reordered. Every line ends
// with `terminator`, in the runs and in the output. The runs merged on the way go to
// `directories`. Returns the failure to read or write, or memory running out.
Failure merge_runs(const char **paths, int count, int batch_size, unsigned char terminator,
                   TemporaryDirectories &directories, ByteSink &sink);

// Merges the runs in the temporary files `paths` (removing each once it has been read) into
// one new temporary file in `directories`, `merged`, while more runs are still to come. On
// failure, `merged`, when it was made, is left for the registry to remove.
Failure merge_into_run(const char **paths, int count, unsigned char terminator,
                       TemporaryDirectories &directories, const char *&merged);

// Merges inputs the user gave, each already in order, into `sink` the same way, every
// distinct line once; the inputs themselves are left in place, as only the files registered
// as temporary are ever removed. Returns the failure as merge_runs does.
Failure merge_sorted_inputs(const InputFile *inputs, int count, int batch_size,
                            unsigned char terminator, TemporaryDirectories &directories,
                            ByteSink &sink);

}  // namespace tree01_sort
