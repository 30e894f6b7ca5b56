// Booting the runtime for fuzzing, loading the helpers and both module builds, and the calls
// through which every input reaches the runtime.
#include "tests/fuzz/fuzz_session.h"

#include "ordered_set/set_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tree01::fuzz {

namespace {

bool started = false;
cl_object state_symbol;  // an interned symbol: reachable from its package
cl_object call_function;
cl_object printed_function;

cl_object lisp_string(const char *text) {
    return ecl_make_simple_base_string(text, static_cast<cl_fixnum>(std::strlen(text)));
}

cl_object eval_or_die(cl_object form, const char *what) {
    cl_object result = si_safe_eval(3, form, ECL_NIL, OBJNULL);
    if (result == OBJNULL) {
        std::fprintf(stderr, "fuzz session: %s failed\n", what);
        std::abort();
    }
    return result;
}

// The messages a set answers, numbered as the module lists them.
cl_object set_messages() {
    cl_object messages =
        si_make_vector(ECL_T, ecl_make_fixnum(kMessagesInAll), ECL_NIL, ECL_NIL, ECL_NIL, ECL_NIL);
#define TREE01_FUZZ_MESSAGE(row, name, answer) \
    messages->vector.self.t[kMessage##row] = c_string_to_object("common-lisp-user::" name);
    TREE01_SET_MESSAGES(TREE01_FUZZ_MESSAGE, TREE01_FUZZ_MESSAGE)
#undef TREE01_FUZZ_MESSAGE
    return messages;
}

const char *path_from(const char *variable, const char *fallback) {
    const char *value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : fallback;
}

cl_object load_module(const char *path) {
    cl_object form =
        cl_list(3, lisp_symbol("let"),
                c_string_to_object("((*standard-input* (make-string-input-stream \"\")))"),
                cl_list(6, lisp_symbol("load"), lisp_string(path), lisp_symbol(":verbose"), ECL_NIL,
                        lisp_symbol(":print"), ECL_NIL));
    eval_or_die(form, path);
    return eval_or_die(c_string_to_object("(fdefinition 'tree01)"), "finding tree01");
}

}  // namespace

void start_session(int argc, char **argv) {
    if (started) return;
    started = true;
    // A fault in the module must end the process, not turn into a Lisp condition that the
    // helpers would catch; the signal thread would also hide the fuzzer's timer.
    ecl_set_option(ECL_OPT_TRAP_SIGSEGV, 0);
    ecl_set_option(ECL_OPT_TRAP_SIGBUS, 0);
    ecl_set_option(ECL_OPT_TRAP_SIGILL, 0);
    ecl_set_option(ECL_OPT_TRAP_SIGINT, 0);
    ecl_set_option(ECL_OPT_SIGNAL_HANDLING_THREAD, 0);
    cl_boot(argc, argv);

    const char *helpers = path_from("TREE01_FUZZ_HELPERS", TREE01_FUZZ_DEFAULT_HELPERS);
    eval_or_die(
        cl_list(4, lisp_symbol("load"), lisp_string(helpers), lisp_symbol(":verbose"), ECL_NIL),
        helpers);
    cl_set(lisp_symbol("*messages*"), set_messages());
    state_symbol = lisp_symbol("*fuzz-state*");
    call_function = helper("%call");
    printed_function = helper("%printed");

    const char *indexed = path_from("TREE01_FAS", TREE01_FUZZ_DEFAULT_FAS);
    // The build without the index sits next to the module.
    static char plain[4096];
    const char *slash = std::strrchr(indexed, '/');
    int directory = slash == nullptr ? 0 : static_cast<int>(slash - indexed) + 1;
    std::snprintf(plain, sizeof plain, "%.*stree01-plain.fas", directory, indexed);
    // The indexed build loads last, so the global comparison functions are its own.
    set_state(kSlotPlainMaker, load_module(plain));
    set_state(kSlotIndexedMaker, load_module(indexed));
}

cl_object helper(const char *name) {
    return cl_fdefinition(lisp_symbol(name));
}

cl_object lisp_symbol(const char *name) {
    // Names are string literals, so their addresses identify them; reading a name is slow
    // next to a step of an input. Interned symbols stay reachable from their packages.
    struct Read {
        const char *name;
        cl_object symbol;
    };
    static Read read[128];
    static int count = 0;
    for (int i = 0; i < count; ++i)
        if (read[i].name == name) return read[i].symbol;
    cl_object symbol = c_string_to_object(name);
    if (count < 128 && ECL_SYMBOLP(symbol)) read[count++] = Read{name, symbol};
    return symbol;
}

cl_object make_indexed_set() {
    return cl_funcall(1, state(kSlotIndexedMaker));
}

cl_object make_plain_set() {
    return cl_funcall(1, state(kSlotPlainMaker));
}

cl_object state(int slot) {
    return ecl_symbol_value(state_symbol)->vector.self.t[slot];
}

void set_state(int slot, cl_object value) {
    ecl_symbol_value(state_symbol)->vector.self.t[slot] = value;
}

Report call(cl_object function, cl_object args, cl_object set) {
    cl_object report = cl_funcall(4, call_function, function, args, set);
    return Report{ecl_car(report), ecl_cadr(report), ecl_caddr(report)};
}

void print_into(cl_object object, char *out, int size) {
    cl_object text = cl_funcall(2, printed_function, object);
    cl_index length = ecl_length(text);
    int n = 0;
    for (cl_index i = 0; i < length && n + 1 < size; ++i, ++n) {
        ecl_character code = ecl_char(text, i);
        out[n] = code < 128 ? static_cast<char>(code) : '?';
    }
    out[n] = '\0';
}

}  // namespace tree01::fuzz
