// See input_files.h. Messages follow the wording the usual sort command uses for each kind
// of failure, with the file name quoted the way it quotes names.
#include "cli/io/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tree01_sort {

namespace {

bool is_dash(const char *name) {
    return std::strcmp(name, "-") == 0;
}

// Records what the heap plan needs to know; refuses a directory as reading it would.
Failure describe_input(const struct stat &status, InputFile &input) {
    if (S_ISDIR(status.st_mode)) return file_failure(FailureKind::kRead, input.name, EISDIR);
    input.size_known = S_ISREG(status.st_mode);
    input.size = input.size_known ? static_cast<std::size_t>(status.st_size) : 0;
    return no_failure();
}

Failure check_standard_input(const StandardDescriptors &descriptors, InputFile &input) {
    input = InputFile{"-", true, false, 0};
    struct stat status;
    if (descriptors.input_was_closed || fstat(STDIN_FILENO, &status) != 0)
        return file_failure(FailureKind::kStat, "-", descriptors.input_was_closed ? EBADF : errno);
    return describe_input(status, input);
}

// stat, not open: opening a named pipe would wait for its writer.
Failure check_named_file(const char *name, InputFile &input) {
    input = InputFile{name, false, false, 0};
    struct stat status;
    if (stat(name, &status) != 0) return file_failure(FailureKind::kCannotRead, name, errno);
    return describe_input(status, input);
}

}  // namespace

Failure check_input_files(const char *const *files, int file_count,
                          const StandardDescriptors &descriptors, InputFile *inputs, int &count) {
    count = 0;
    if (file_count == 0) {
        count = 1;
        return check_standard_input(descriptors, inputs[0]);
    }
    // With the effective IDs, as opening will use them.
    for (int i = 0; i < file_count; ++i) {
        const char *name = files[i];
        if (!is_dash(name) && faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) != 0)
            return file_failure(FailureKind::kCannotRead, name, errno);
    }
    for (int i = 0; i < file_count; ++i) {
        const char *name = files[i];
        const Failure failure = is_dash(name) ? check_standard_input(descriptors, inputs[i])
                                              : check_named_file(name, inputs[i]);
        if (failure.failed()) return failure;
        ++count;
    }
    return no_failure();
}

int open_input(const InputFile &input) {
    if (input.is_standard_input) return STDIN_FILENO;
    for (;;) {
        const int fd = open(input.name, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace tree01_sort
