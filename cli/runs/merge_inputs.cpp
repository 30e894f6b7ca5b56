// See merge_inputs.h. More inputs than may be open at once are first merged in groups into
// temporary files, as runs are, so -T and --batch-size apply here too.
#include "cli/runs/merge_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/runs/run_merge.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

namespace {

bool same_file(int fd, const struct stat &output) {
    struct stat input {};
    return fstat(fd, &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

constexpr std::size_t kCopyBlock = 1u << 16;

Failure copy_blocks(int from, const char *from_name, int to, const char *to_name,
                    unsigned char *buffer) {
    for (;;) {
        const ssize_t got = read(from, buffer, kCopyBlock);
        if (got == 0) return no_failure();
        if (got < 0) {
            if (errno == EINTR) continue;
            return file_failure(FailureKind::kRead, from_name, errno);
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return file_failure(FailureKind::kWrite, to_name, errno);
            done += put;
        }
    }
}

Failure copy_all(int from, const char *from_name, int to, const char *to_name) {
    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(kCopyBlock));
    if (buffer == nullptr) return memory_failure();
    const Failure failure = copy_blocks(from, from_name, to, to_name, buffer);
    std::free(buffer);
    return failure;
}

// An input that is also the -o FILE would be emptied by the merge's first write while it is
// still being read, so it is read from a copy in a temporary file instead, made before the
// merge writes anything.
Failure copy_inputs_that_are_the_output(TemporaryDirectories &directories, InputFile *inputs,
                                        int count, int output_fd) {
    struct stat output {};
    if (output_fd < 0 || fstat(output_fd, &output) != 0 || !S_ISREG(output.st_mode))
        return no_failure();
    for (int i = 0; i < count; ++i) {
        if (inputs[i].is_standard_input) continue;
        const int fd = open_input(inputs[i]);
        if (fd < 0) continue;  // the merge reports it in its turn
        Failure failure = no_failure();
        if (same_file(fd, output)) {
            TemporaryFile copy{-1, nullptr};
            failure = create_temporary_file(directories, copy);
            if (!failure.failed()) failure = copy_all(fd, inputs[i].name, copy.fd, copy.path);
            if (!failure.failed()) inputs[i].name = copy.path;
            if (copy.fd >= 0) close(copy.fd);
        }
        close(fd);
        if (failure.failed()) return failure;
    }
    return no_failure();
}

}  // namespace

Failure merge_inputs(const SpillSettings &spill, unsigned char terminator,
                     TemporaryDirectories &directories, const InputFile *inputs, int count,
                     int output_fd, ByteSink &sink) {
    InputFile *merged =
        static_cast<InputFile *>(std::calloc(count > 0 ? count : 1, sizeof *merged));
    if (merged == nullptr) return memory_failure();
    for (int i = 0; i < count; ++i) merged[i] = inputs[i];
    Failure failure = copy_inputs_that_are_the_output(directories, merged, count, output_fd);
    if (!failure.failed())
        failure =
            merge_sorted_inputs(merged, count, spill.batch_size, terminator, directories, sink);
    if (!failure.failed() && !sink_flush(sink)) failure = sink_failure(sink);
    std::free(merged);
    return failure;
}

}  // namespace tree01_sort
