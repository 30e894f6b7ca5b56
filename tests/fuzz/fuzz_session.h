// The runtime a fuzz process runs its inputs in: booted once, with the fuzz helpers and both
// builds of the module loaded, and the objects an input works on held where the collector
// sees them (a vector in a global variable of the runtime; nothing here keeps a runtime
// object only in C++ static storage, which the collector does not scan).
#pragma once

#include <ecl/ecl.h>

namespace tree01::fuzz {

// Boots the runtime and loads everything, once per process; later calls do nothing.
void start_session(int argc, char **argv);

// The global function of a symbol read by lisp_symbol (see fuzz_helpers.lisp).
cl_object helper(const char *name);

// A symbol read in common-lisp-user from a name that is a string literal.
cl_object lisp_symbol(const char *name);

// Makers of new sets: the module as built, and the build without the key index.
cl_object make_indexed_set();
cl_object make_plain_set();

// Runtime slots for the objects of the current input.
enum StateSlot : int {
    kSlotPool = 0,         // every item the input made, in a vector with a fill pointer
    kSlotReentryItem = 1,  // mirrors *reentry-item*, for the record
    kSlotFirstSet = 2,     // then the sets: indexed and plain for pair 0, then for pair 1
    kSlotIndexedMaker = 6,
    kSlotPlainMaker = 7,
    kStateSlots = 8,
};
cl_object state(int slot);
void set_state(int slot, cl_object value);

// What a call did: the list of its values, its condition's type name ("" if none) and what
// it wrote, as %call reports them.
struct Report {
    cl_object values;
    cl_object condition;
    cl_object output;
};
Report call(cl_object function, cl_object args, cl_object set);

// The printed form of an object, at most size - 1 characters, non-ASCII characters as '?'.
void print_into(cl_object object, char *out, int size);

}  // namespace tree01::fuzz
