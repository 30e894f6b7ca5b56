// Standard symbols of the runtime, named by their place in its static symbol table, as code
// compiled for the runtime names them. The indices come from a probe run at build time
// against the installed runtime (tools/symbol_index_probe.cpp).
#pragma once

#include <ecl/ecl.h>

#include "base/function_entry.h"
#include "symbol_index.h"

namespace tree01 {

inline cl_object standard_symbol(int index) {
    return reinterpret_cast<cl_object>(cl_symbols + index);
}

// The global function value of a standard symbol as it stands now. Read at every use, so a
// redefinition is seen by the next call.
inline cl_object standard_function(int index) {
    return ECL_SYM_FUN(standard_symbol(index));
}

// Whether a function object is the runtime's own compiled function with this C entry, and so
// computes what that C function computes.
template <typename Entry>
bool is_runtime_function(cl_object function, Entry *entry) {
    return ecl_t_of(function) == t_cfun && function->cfun.entry == TREE01_ENTRY(entry);
}

}  // namespace tree01
