// See merge_inputs.h. More inputs than may be open at once are first merged in groups into
// temporary files, as runs are, so -T and --batch-size apply here too.
#include "cli/runs/merge_inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/messages/diagnostics.h"
#include "cli/runs/run_merge.h"
#include "cli/runs/temporary_files.h"

namespace tree01_sort {

namespace {

bool same_file(int fd, const struct stat &output) {
    struct stat input {};
    return fstat(fd, &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

bool copy_all(int from, const char *from_name, int to, const char *to_name) {
    char problem[4096];
    static unsigned char buffer[1u << 16];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            describe_file_failure(problem, sizeof problem, "read failed", from_name, errno);
            report(problem);
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                describe_file_failure(problem, sizeof problem, "write failed", to_name, errno);
                report(problem);
                return false;
            }
            done += put;
        }
    }
}

// An input that is also the -o FILE would be emptied by the merge's first write while it is
// still being read, so it is read from a copy in a temporary file instead, made before the
// merge writes anything.
bool copy_inputs_that_are_the_output(InputFile *inputs, int count, int output_fd) {
    struct stat output {};
    if (output_fd < 0 || fstat(output_fd, &output) != 0 || !S_ISREG(output.st_mode)) return true;
    for (int i = 0; i < count; ++i) {
        if (inputs[i].is_standard_input) continue;
        const int fd = open_input(inputs[i]);
        if (fd < 0) continue;  // the merge reports it in its turn
        bool ok = true;
        if (same_file(fd, output)) {
            TemporaryFile copy{-1, nullptr};
            char problem[4096];
            ok = create_temporary_file(copy, problem, sizeof problem);
            if (!ok) report(problem);
            if (ok) ok = copy_all(fd, inputs[i].name, copy.fd, copy.path);
            if (ok) inputs[i].name = copy.path;
            if (copy.fd >= 0) close(copy.fd);
        }
        close(fd);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int merge_inputs(const SpillSettings &spill, const InputFile *inputs, int count, int output_fd,
                 ByteSink &sink) {
    InputFile *merged =
        static_cast<InputFile *>(std::calloc(count > 0 ? count : 1, sizeof *merged));
    if (merged == nullptr) {
        report("memory exhausted");
        return 2;
    }
    for (int i = 0; i < count; ++i) merged[i] = inputs[i];
    int status = copy_inputs_that_are_the_output(merged, count, output_fd) ? 0 : 2;
    if (status == 0 && !merge_sorted_inputs(merged, count, spill.batch_size, sink)) status = 2;
    if (status == 0 && !sink_flush(sink)) {
        report_sink_failure(sink);
        status = 2;
    }
    remove_all_temporary_files();
    std::free(merged);
    return status;
}

}  // namespace tree01_sort
