// The runtime stores compiled functions' C entries under generic function pointer types and
// calls each with the arity it was registered with. Converting a function pointer to such a
// type goes through void (*)(), the type meant for converting between function pointer
// types. Macros rather than functions, so that tables of entries stay constant data.
#pragma once

#define TREE01_ENTRY_AS(type, function) \
    reinterpret_cast<type>(reinterpret_cast<void (*)()>(function))
#define TREE01_ENTRY(function) TREE01_ENTRY_AS(cl_objectfn, function)
