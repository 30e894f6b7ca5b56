// Finding tree01.fas: the TREE01_FAS override, else the installed module relative to the
// command's own directory, else the module built beside the command in the build tree.
#pragma once

#include <climits>

#include "cli/messages/failure.h"

namespace tree01_sort {

struct ModulePath {
    char text[PATH_MAX + 256];
    char installed[PATH_MAX + 256];  // where the installed module was looked for, if it was
};

// On failure, returns where it looked, naming the paths in `path`.
Failure locate_module(ModulePath &path);

}  // namespace tree01_sort
