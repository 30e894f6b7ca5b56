// Finding tree01.fas: the TREE01_FAS override, else the installed module relative to the
// command's own directory, else the module built beside the command in the build tree.
#pragma once

#include <climits>

namespace tree01_sort {

struct ModulePath {
    char text[PATH_MAX + 256];
};

// On failure, reports where it looked and returns false.
bool locate_module(ModulePath &path);

}  // namespace tree01_sort
