// See input_files.h. Messages follow the wording the usual sort command uses for each kind
// of failure, with the file name quoted the way it quotes names.
#include "cli/input_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/diagnostics.h"

namespace tree01_sort {

namespace {

// Opens each operand in order, or standard input when there are none, and records descriptor, name
// and whether to close it later. Each path ends in check_not_directory, and the helper that finds
// a problem reports it, so open_input_files merely stops at the first false. Its count then covers
// just the operands that passed before the failing one.
void report_file_problem(const char *what, const char *name, int error_number) {
    char line[2048];
    describe_file_failure(line, sizeof line, what, name, error_number);
    report(line);
}

// Opening a directory read-only succeeds, so the type has to be checked on the open descriptor. No
// system call fails in that case, which is why EISDIR is passed by hand instead of errno.
bool check_not_directory(int fd, const char *name) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        report_file_problem("stat failed", name, errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        report_file_problem("read failed", name, EISDIR);
        return false;
    }
    return true;
}

bool open_standard_input(const StandardDescriptors &descriptors, InputFile &input) {
    // The false keeps standard input from being closed as a named file would be, since '-' may
    // occur more than once and each entry shares the descriptor.
    input = InputFile{STDIN_FILENO, "-", false};
    if (descriptors.input_was_closed) {
        report_file_problem("stat failed", "-", EBADF);
        return false;
    }
    return check_not_directory(STDIN_FILENO, "-");
}

bool open_named_file(const char *name, InputFile &input) {
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report_file_problem("cannot read", name, errno);
        return false;
    }
    input = InputFile{fd, name, true};
    return check_not_directory(fd, name);
}

}  // namespace

bool open_input_files(const CommandLine &command, const StandardDescriptors &descriptors,
                      InputFile *inputs, int &count) {
    count = 0;
    if (command.file_count == 0) {
        count = 1;
        return open_standard_input(descriptors, inputs[0]);
    }
    for (int i = 0; i < command.file_count; ++i) {
        const char *name = command.files[i];
        const bool ok = std::strcmp(name, "-") == 0 ? open_standard_input(descriptors, inputs[i])
                                                    : open_named_file(name, inputs[i]);
        if (!ok) return false;
        ++count;
    }
    return true;
}

}  // namespace tree01_sort
