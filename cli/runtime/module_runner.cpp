// See module_runner.h. The Lisp glue is a handler-case around load and a debugger hook, so
// that no condition reaches the interactive debugger, which would read standard input.
#include "cli/runtime/module_runner.h"

#include <dlfcn.h>

#include <cstring>
#include <iterator>

#include "cli/runtime/byte_output_stream.h"
#include "cli/messages/diagnostics.h"
#include "cli/runtime/line_input_stream.h"
#include "cli/runtime/lisp_runtime.h"
#include "cli/runtime/later_runs.h"
#include "function_names.h"

namespace tree01_sort {

namespace {

// The module's functions as its table names them (function_names.h, generated from
// module/image.cpp), each read in common-lisp-user.
#define TREE01_QUALIFIED_NAME(name) " cl-user::" name

constexpr const char *kRunnerForms[] = {
    // Whatever escapes run (a defect in this glue itself) is still one line and status 2.
    "(setf ext:*invoke-debugger-hook*"
    "      (lambda (condition hook)"
    "        (declare (ignore hook))"
    "        (report-failure (failure-text condition))"
    "        (ext:quit 2)))",

    // A condition whose report itself fails is still named, by its type.
    "(defun failure-text (condition)"
    "  (if (typep condition 'ext:storage-exhausted)"
    "      \"memory exhausted\""
    "      (handler-case (princ-to-string condition)"
    "        (serious-condition () (prin1-to-string (type-of condition))))))",

    // The runtime's loaders, called directly: load would parse the path as a Lisp namestring
    // and choose the loader by the file's extension. What load binds is bound here too.
    "(defun load-module (path source-p name)"
    "  (let ((*package* *package*) (*readtable* *readtable*))"
    "    (if source-p"
    "        (si::load-source path nil nil :default)"
    "        (let ((failure (si::load-binary path nil nil :default)))"
    "          (when failure (error \"cannot load the module ~A: ~A\" name failure))"
    "          (check-module name)))))",

    // A shared object that loads but is not the module (another fasl, an empty entry point)
    // would otherwise end the run as a success with nothing written.
    "(defun check-module (name)"
    "  (dolist (function '(" TREE01_MODULE_FUNCTIONS(TREE01_QUALIFIED_NAME) "))"
    "    (unless (fboundp function)"
    "      (error \"~A is not the tree01 module: loading it defined no ~(~A~) function\""
    "             name function))))",

    // Returns nil, or the text of the condition that ended the load. Stack overflow is a
    // storage-condition rather than an error, hence serious-condition.
    "(defun call-on-streams (input output function)"
    "  (handler-case"
    "      (let ((*standard-input* input) (*standard-output* output))"
    "        (funcall function)"
    "        nil)"
    "    (serious-condition (condition) (failure-text condition))))",

    "(defun run (path source-p name input output)"
    "  (call-on-streams input output (lambda () (load-module path source-p name))))",

    // A later run of a sort in runs: the loaded module's entry (kept where `runs` points) called
    // again in place of the load, with what load binds bound here too.
    "(defun run-again (input output runs)"
    "  (call-on-streams input output"
    "                   (lambda ()"
    "                     (let ((*package* *package*) (*readtable* *readtable*))"
    "                       (run-module-again runs)))))",
};

// The runtime's loader, given a module it has loaded already, copies the file to a fresh
// name in its own temporary directory and opens that copy, which would leave one file per
// run behind after a signal. Each later run instead calls the entry point of the module
// already loaded through the runtime's ecl_init_module, which is what the loader does once
// it has the entry: the module defines its functions again and runs its sorter.
using ModuleEntry = void (*)(cl_object);

ModuleEntry find_loaded_entry(const ModuleFile &module) {
    // RTLD_NOLOAD finds the library the loader opened, whatever name it was opened under.
    void *library = dlopen(module.load_path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<ModuleEntry>(dlsym(library, "init_fas_CODE"));
}

// What the runs share: the module, the command's two streams, and the module's entry once a
// later run has found it.
struct Runs {
    const ModuleFile *module;
    cl_object input, output;
    mutable ModuleEntry entry;
};

cl_object run_module_again(cl_object runs) {
    const cl_env_ptr env = ecl_process_env();
    ecl_init_module(OBJNULL, static_cast<const Runs *>(ecl_to_pointer(runs))->entry);
    ecl_return1(env, ECL_NIL);
}

// The module's load, from the path it was checked by.
cl_object run_once(const ModuleFile &module, cl_object input, cl_object output) {
    return cl_funcall(6, lisp_symbol("RUN", kCommandPackage),
                      ecl_make_simple_base_string(module.load_path, -1),
                      module.is_lisp_source ? ECL_T : ECL_NIL,
                      ecl_make_simple_base_string(module.shown_name, -1), input, output);
}

// A later run: a module given as Lisp source is loaded again.
cl_object run_again(const void *context) {
    const Runs &runs = *static_cast<const Runs *>(context);
    if (runs.module->is_lisp_source) return run_once(*runs.module, runs.input, runs.output);
    if (runs.entry == nullptr) runs.entry = find_loaded_entry(*runs.module);
    if (runs.entry == nullptr)
        return ecl_make_simple_base_string("cannot find the loaded module's entry", -1);
    return cl_funcall(4, lisp_symbol("RUN-AGAIN", kCommandPackage), runs.input, runs.output,
                      ecl_make_pointer(const_cast<Runs *>(&runs)));
}

bool is_space(cl_fixnum code) {
    return code == ' ' || code == '\t' || code == '\n' || code == '\r' || code == '\f' ||
           code == '\v';
}

// Appends `code` in UTF-8, except that codes below 256 are the bytes they were read as.
std::size_t put_code(unsigned char *out, std::size_t room, cl_fixnum code) {
    unsigned char encoded[4];
    std::size_t size = 0;
    if (code < 0x100) {
        encoded[size++] = static_cast<unsigned char>(code);
    } else if (code < 0x800) {
        encoded[size++] = static_cast<unsigned char>(0xc0 | (code >> 6));
        encoded[size++] = static_cast<unsigned char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        encoded[size++] = static_cast<unsigned char>(0xe0 | (code >> 12));
        encoded[size++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3f));
        encoded[size++] = static_cast<unsigned char>(0x80 | (code & 0x3f));
    } else {
        encoded[size++] = static_cast<unsigned char>(0xf0 | (code >> 18));
        encoded[size++] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3f));
        encoded[size++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3f));
        encoded[size++] = static_cast<unsigned char>(0x80 | (code & 0x3f));
    }
    if (size > room) return 0;
    std::memcpy(out, encoded, size);
    return size;
}

// Reports a runtime message as one line: conditions' reports often span several lines with
// indentation, which is folded into single spaces.
void report_lisp_text(cl_object text) {
    unsigned char line[2048];
    std::size_t used = 0;
    bool gap = false;
    const cl_index length = ECL_STRINGP(text) ? ecl_length(text) : 0;
    for (cl_index i = 0; i < length; ++i) {
        const cl_fixnum code = ecl_char(text, i);
        if (is_space(code)) {
            gap = used > 0;
            continue;
        }
        if (gap) {
            if (used + 1 >= sizeof line) break;
            line[used++] = ' ';
            gap = false;
        }
        const std::size_t added = put_code(line + used, sizeof line - used, code);
        if (added == 0) break;
        used += added;
    }
    if (used == 0) {
        report("unknown failure");
        return;
    }
    report_bytes(line, used);
}

cl_object report_failure(cl_object text) {
    const cl_env_ptr env = ecl_process_env();
    report_lisp_text(text);
    ecl_return1(env, ECL_NIL);
}

int program_exit_code() {
    const cl_object code = ecl_symbol_value(lisp_symbol("*PROGRAM-EXIT-CODE*", "EXT"));
    return ECL_FIXNUMP(code) ? static_cast<int>(ecl_fixnum(code) & 0xff) : 2;
}

}  // namespace

int run_module(const ModuleFile &module, LineInput &input, ByteOutput &output) {
    const cl_env_ptr env = ecl_process_env();
    // Read after a longjmp back into this frame, hence volatile.
    volatile int status = 2;
    ECL_CATCH_ALL_BEGIN(env) {
        define_lisp_function(kCommandPackage, "REPORT-FAILURE", report_failure);
        define_lisp_function(kCommandPackage, "RUN-MODULE-AGAIN", run_module_again);
        eval_forms_in_package(kCommandPackage, kRunnerForms, std::size(kRunnerForms));
        define_line_input_stream();
        const Runs runs{&module, make_line_input_stream(input), make_byte_output_stream(output),
                        nullptr};
        cl_object failure = run_once(module, runs.input, runs.output);
        if (Null(failure)) failure = sort_remaining_runs(*input.cutter, run_again, &runs);
        if (Null(failure)) {
            status = 0;
        } else {
            report_lisp_text(failure);
        }
    }
    ECL_CATCH_ALL_IF_CAUGHT {
        // ext:quit unwound to here; the code it was given is the status.
        status = program_exit_code();
    }
    ECL_CATCH_ALL_END;
    // A write failure is reported where it happened; a failure to flush is news only when
    // nothing else has failed.
    ByteSink &sink = *output.sink;
    if (!sink_flush(sink) && status == 0) status = report_failure(sink_failure(sink));
    return status;
}

}  // namespace tree01_sort
