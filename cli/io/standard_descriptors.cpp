// See standard_descriptors.h.
#include "cli/io/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tree01_sort {

StandardDescriptors guard_standard_descriptors() {
    StandardDescriptors result;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDIN_FILENO) result.input_was_closed = true;
        // The lowest free descriptor is `fd` itself, since the ones below it are open.
        const int flags = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
        if (open("/dev/null", flags) != fd) _exit(2);
    }
    return result;
}

}  // namespace tree01_sort
