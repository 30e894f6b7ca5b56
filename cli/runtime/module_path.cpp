// See module_path.h.
#include "cli/runtime/module_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tree01_sort {

namespace {

// The directory of the running executable, with symbolic links resolved, so that a link to
// the command on PATH still leads to the module installed next to the real file.
bool own_directory(char *out, std::size_t size) {
    const ssize_t length = readlink("/proc/self/exe", out, size - 1);
    if (length <= 0) return false;
    out[length] = '\0';
    char *slash = std::strrchr(out, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    return true;
}

bool join_if_readable(ModulePath &path, const char *directory, const char *relative) {
    if (relative[0] == '/') {
        std::snprintf(path.text, sizeof path.text, "%s", relative);
    } else {
        std::snprintf(path.text, sizeof path.text, "%s/%s", directory, relative);
    }
    return access(path.text, R_OK) == 0;
}

}  // namespace

Failure locate_module(ModulePath &path) {
    const char *override_path = std::getenv("TREE01_FAS");
    if (override_path != nullptr && override_path[0] != '\0') {
        std::snprintf(path.text, sizeof path.text, "%s", override_path);
        return no_failure();
    }
    char directory[PATH_MAX];
    if (!own_directory(directory, sizeof directory))
        return plain_failure(FailureKind::kModuleLocationUnknown);
    if (join_if_readable(path, directory, TREE01_INSTALLED_MODULE)) return no_failure();
    std::memcpy(path.installed, path.text, sizeof path.installed);
    if (join_if_readable(path, directory, "tree01.fas")) return no_failure();
    return named_failure(FailureKind::kModuleNotFound, path.installed, path.text);
}

}  // namespace tree01_sort
