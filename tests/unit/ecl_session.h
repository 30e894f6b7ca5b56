// Test support: one ECL runtime per test program, module images loaded into it, and calls into
// set objects that catch every runtime condition, so that a test sees what happened instead of
// landing in the debugger. Runtime objects a test keeps must live on the C stack or in runtime
// objects, never only in std containers: the collector does not scan those.
#pragma once

#include <ecl/ecl.h>

#include <string>

#include "ordered_set/key_index.h"
#include "tests/trees/tree_difference.h"

namespace tree01::test {

// Keeps an object alive for the rest of the program, by reference from a global variable of
// the runtime (heap fixtures and static storage of the test program are not scanned).
cl_object keep(cl_object object);

// Boots the runtime; call once from main before any test runs.
void boot_runtime(int argc, char **argv);

// Reads and evaluates one form in common-lisp-user. Errors end the test program.
cl_object eval(const std::string &form);

// Loads a module image with an empty standard input; returns the tree01 function it defined.
cl_object load_module(const std::string &path);

// The path of a module image given by an environment variable.
std::string module_path(const char *variable);

// The tree01 functions of the module (TREE01_FAS) and of its build without the key index
// (tree01-plain.fas, next to it), both loaded on the first call.
struct Builds {
    cl_object indexed = ECL_NIL;
    cl_object plain = ECL_NIL;
};
const Builds &both_builds();

// What a call to a set object did.
struct Outcome {
    cl_object value;        // the answer, or NIL if a condition was signalled
    std::string condition;  // the condition's type name, empty if none
    std::string output;     // what the call wrote to *standard-output*
};

// Calls a set with a message and (if item is not OBJNULL) an item.
Outcome send(cl_object set, cl_object message, cl_object item = OBJNULL);

// A symbol of common-lisp-user, or of the package named in the text.
cl_object symbol(const std::string &name);

// The printed form of an object, for messages.
std::string printed(cl_object object);

// What the shared walks found different between two trees, with the objects met there
// printed; an empty string when they found nothing.
std::string described(const TreeDifference &difference);

// Whether two objects are EQUAL.
bool equal(cl_object a, cl_object b);

// The state cells of a set object, read with the module's own accessors.
cl_object root_of(cl_object set);
cl_object item_count_of(cl_object set);
cl_object last_result_of(cl_object set);
// The key index a set holds, or null.
const KeyIndex *index_of(cl_object set);

// What is wrong with the key index a set holds (the module's own check,
// index_against_tree.h), or an empty string if it holds none or a sound one.
std::string index_fault(cl_object set);

}  // namespace tree01::test
