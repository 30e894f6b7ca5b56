// Booting and shutting down the embedded ECL runtime, and the small helpers the command's
// Lisp glue needs: naming symbols and evaluating forms kept as C strings.
#pragma once

#include <ecl/ecl.h>

#include <cstddef>

#include "base/function_entry.h"

namespace tree01_sort {

// Boots the runtime so that a closed pipe, an interrupt, SIGPWR and the soft CPU limit's
// SIGXCPU end the process with the default signal action, as they end other filters. The heap limit
// is set beforehand (heap_policy.h).
void boot_runtime(int argc, char **argv);
void shutdown_runtime();

// The package the command's Lisp glue is defined in.
inline constexpr const char *kCommandPackage = "TREE01-SORT";

cl_object lisp_symbol(const char *name, const char *package);

// Signals a Lisp error whose report is `text`, which is copied.
[[noreturn]] void signal_error_text(const char *text);

// The package named `name`, made (using CL) if it does not exist yet.
cl_object ensure_package(const char *name);

// Makes `function` the Lisp function `package`::`name`, taking as many arguments as it has
// parameters; the package is made if need be.
template <typename... Objects>
void define_lisp_function(const char *package, const char *name,
                          cl_object (*function)(Objects...)) {
    ensure_package(package);
    ecl_def_c_function(lisp_symbol(name, package), TREE01_ENTRY_AS(cl_objectfn_fixed, function),
                       static_cast<int>(sizeof...(Objects)));
}

// Creates `package` (using CL) if needed, then reads and evaluates each form with it as
// the current package. The forms are the program's own: a failure in them is a defect.
void eval_forms_in_package(const char *package, const char *const *forms, std::size_t count);

}  // namespace tree01_sort
