// Checking the module before the runtime boots: the file is opened as the operating system
// names it and checked to be a whole shared object for this machine. The runtime then loads
// it by a path whose every character means the same to Lisp as to the system: the path as
// given when it holds only letters, digits and `/._-+,=@%^`, else the descriptor, kept open,
// as /proc/self/fd/N. So no `*`, `?`, `\`, `;` or `:` is ever read as pathname syntax, and
// the runtime's loader is called directly, so no name or extension decides how it loads.
#pragma once

#include <climits>

#include "cli/messages/failure.h"
#include "cli/runtime/module_path.h"

namespace tree01_sort {

struct ModuleFile {
    int fd;  // open only while `load_path` names it
    // A file named *.lisp or *.lsp is Lisp source, loaded as source with the command's
    // streams (a way to run code of one's own in their place) and not checked as a module.
    bool is_lisp_source;
    char load_path[PATH_MAX + 256];
    char shown_name[PATH_MAX * 4];  // the path as given, quoted for messages
};

// Returns the failure of a module that cannot be read or is no loadable shared object,
// naming it by `path`, which must outlive the report.
Failure open_module(const ModulePath &path, ModuleFile &module);

}  // namespace tree01_sort
