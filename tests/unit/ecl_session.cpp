// Test support: booting the runtime, loading module images and calling set objects safely.
#include "tests/unit/ecl_session.h"

#include <cstdio>
#include <cstdlib>

#include "ordered_set/index_cell.h"
#include "ordered_set/set_cells.h"
#include "ordered_set/index_against_tree.h"

namespace tree01::test {

namespace {

// The length is passed along, so a zero byte inside the text does not end the string.
cl_object lisp_string(const std::string &text) {
    return ecl_make_simple_base_string(text.data(), static_cast<cl_fixnum>(text.size()));
}

// The characters of a string of either type; codes above 127 as \u{...} escapes.
std::string c_string(cl_object string) {
    std::string text;
    cl_index length = ecl_length(string);
    for (cl_index i = 0; i < length; ++i) {
        ecl_character code = ecl_char(string, i);
        if (code < 128)
            text += static_cast<char>(code);
        else
            text += "\\u{" + std::to_string(code) + "}";
    }
    return text;
}

// Helpers written in Lisp: a call that reports its value, condition and output as one list.
const char *const kHelpers[] = {
    "(defun %send (set args)"
    "  (let* ((value nil) (condition nil)"
    "         (output (with-output-to-string (*standard-output*)"
    "                   (handler-case (setf value (apply set args))"
    "                     (serious-condition (c) (setf condition (type-of c)))))))"
    "    (list value (if condition (prin1-to-string condition) \"\") output)))",
    "(defvar *kept* '())",
    "(defun %load-module (path)"
    "  (let ((*standard-input* (make-string-input-stream \"\")))"
    "    (load path :verbose nil :print nil)"
    "    (fdefinition 'tree01)))",
};

}  // namespace

// The runtime must be up before the helpers are evaluated, and send, keep and load_module all
// depend on what the helpers define.
void boot_runtime(int argc, char **argv) {
    cl_boot(argc, argv);
    for (const char *helper : kHelpers) eval(helper);
}

cl_object eval(const std::string &form) {
    // OBJNULL is the value to return on an error. No Lisp form yields it, so a form that evaluates
    // to NIL is still told apart from a failure.
    cl_object result = si_safe_eval(3, c_string_to_object(form.c_str()), ECL_NIL, OBJNULL);
    if (result == OBJNULL) {
        std::fprintf(stderr, "evaluating %s failed\n", form.c_str());
        std::abort();
    }
    return result;
}

// Pushes the object onto a list that is never shortened, and returns it so that a call can be
// wrapped around the expression that makes it.
cl_object keep(cl_object object) {
    cl_object kept = symbol("*kept*");
    cl_set(kept, ecl_cons(object, ecl_symbol_value(kept)));
    return object;
}

// Every image defines the same name, tree01, so the function object itself is kept: a later load
// replaces the definition but not the function already returned.
cl_object load_module(const std::string &path) {
    return keep(cl_funcall(2, eval("#'%load-module"), lisp_string(path)));
}

std::string module_path(const char *variable) {
    const char *path = std::getenv(variable);
    if (path == nullptr) {
        std::fprintf(stderr, "%s is not set\n", variable);
        std::abort();
    }
    return path;
}

const Builds &both_builds() {
    static Builds loaded;  // load_module keeps them where the collector sees them
    if (Null(loaded.indexed)) {
        std::string path = module_path("TREE01_FAS");
        loaded.indexed = load_module(path);
        // For /b/tree01.fas the last slash is at 2, so the first 3 characters, /b/, are kept.
        // Without a slash rfind gives npos, which wraps to 0 when 1 is added, and the plain name
        // is looked up in the current directory.
        loaded.plain = load_module(path.substr(0, path.rfind('/') + 1) + "tree01-plain.fas");
    }
    return loaded;
}

// The absent item is OBJNULL and not NIL, because NIL can itself be sent as an item. The Lisp
// helper handles serious conditions and returns a list of value, condition name and output either
// way, so the three fields are read without a check.
Outcome send(cl_object set, cl_object message, cl_object item) {
    cl_object args = item == OBJNULL ? ecl_list1(message) : cl_list(2, message, item);
    cl_object report = cl_funcall(3, eval("#'%send"), set, args);
    return Outcome{ecl_car(report), c_string(ecl_cadr(report)), c_string(ecl_caddr(report))};
}

cl_object symbol(const std::string &name) {
    return c_string_to_object(name.c_str());
}

std::string printed(cl_object object) {
    return c_string(cl_prin1_to_string(object));
}

// NIL is a real finding here, such as an empty subtree, and is printed as such; only OBJNULL
// leaves an object out.
std::string described(const TreeDifference &difference) {
    if (!difference) return "";
    std::string text = difference.what;
    if (difference.first != OBJNULL) text += ": " + printed(difference.first);
    if (difference.second != OBJNULL) text += " and " + printed(difference.second);
    return text;
}

bool equal(cl_object a, cl_object b) {
    return ecl_equal(a, b);
}

cl_object last_result_of(cl_object set) {
    return SetCells::of(set).last_result();
}
cl_object item_count_of(cl_object set) {
    return SetCells::of(set).item_count();
}
cl_object root_of(cl_object set) {
    return SetCells::of(set).root();
}
const KeyIndex *index_of(cl_object set) {
    return index_in(SetCells::of(set).index());
}

// Checks whatever index the set holds, without first asking index_may_be_trusted as the fuzz check
// index_agrees does, so a fault is reported even in an index the set would pass over.
std::string index_fault(cl_object set) {
    const KeyIndex *index = index_of(set);
    if (index == nullptr) return "";
    IndexFault fault = check_index_against_tree(*index, root_of(set));
    if (!fault) return "";
    std::string text = fault.what;
    if (fault.key != OBJNULL) text += ", key " + printed(fault.key);
    text += " (" + std::to_string(index->size()) + " entries, " + std::to_string(fault.nodes) +
            " nodes met" + (index->in_change() ? ", cut short)" : ")");
    return text;
}

}  // namespace tree01::test
