// Opening the FILE operands, all of them before any input is read, so that a missing,
// unreadable or directory operand fails the command before it reads or writes a byte.
#pragma once

#include "cli/command_line.h"
#include "cli/standard_descriptors.h"

namespace tree01_sort {

struct InputFile {
    int fd;
    const char *name;  // as given; "-" for standard input
    bool close_at_end;
};

// Fills `inputs` (room for max(1, file_count) entries) in operand order and sets `count`.
// On the first failure, reports it and returns false.
bool open_input_files(const CommandLine &command, const StandardDescriptors &descriptors,
                      InputFile *inputs, int &count);

}  // namespace tree01_sort
