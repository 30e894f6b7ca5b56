// Checking the FILE operands before any input is read, so that a missing, unreadable or
// directory operand fails the command before it reads or writes a byte. The checks hold no
// descriptor and open nothing: each input is opened only when its turn to be read comes
// (cli/io/byte_io.h), so any number of FILEs can be given under a small descriptor limit, and a
// named pipe is opened only after the inputs before it have been read, as its writer may
// expect.
#pragma once

#include <cstddef>

#include "cli/io/standard_descriptors.h"
#include "cli/messages/failure.h"

namespace tree01_sort {

struct InputFile {
    const char *name;  // as given; "-" for standard input
    bool is_standard_input;
    bool size_known;  // a regular file when checked, of `size` bytes
    std::size_t size;
};

// Fills `inputs` (room for max(1, file_count) entries) from the FILE operands `files`, in
// order (none: standard input alone), and sets `count`.
// As the usual sort command does, every named FILE is first checked for read access, then
// each input in turn for being a directory (and standard input for being open). Returns the
// first failure.
Failure check_input_files(const char *const *files, int file_count,
                          const StandardDescriptors &descriptors, InputFile *inputs, int &count);

// Opens an input when its turn to be read comes: its descriptor (standard input's own for
// "-"), or -1 with errno set.
int open_input(const InputFile &input);

}  // namespace tree01_sort
