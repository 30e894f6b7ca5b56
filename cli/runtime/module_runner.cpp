// See module_runner.h. The Lisp glue is a handler-case around load and a debugger hook, so
// that no condition reaches the interactive debugger, which would read standard input.
#include "cli/runtime/module_runner.h"

#include <dlfcn.h>

#include <cstring>
#include <iterator>

#include "cli/runtime/byte_output_stream.h"
#include "cli/runtime/failure_condition.h"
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
    "        (report-condition-text (failure-text condition))"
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

    // Returns nil; the command's own failure condition as it was signalled, which carries
    // the failure back; or the text of any other condition that ended the load. Stack
    // overflow is a storage-condition rather than an error, hence serious-condition.
    "(defun call-on-streams (input output function)"
    "  (handler-case"
    "      (let ((*standard-input* input) (*standard-output* output))"
    "        (funcall function)"
    "        nil)"
    "    (command-failure (condition) condition)"
    "    (serious-condition (condition) (failure-text condition))))",

    "(defun run (path source-p name input output)"
    "  (call-on-streams input output (lambda () (load-module path source-p name))))",

    // A later run of a sort in runs: the loaded module's entry called again in place of the
    // load, with what load binds bound here too.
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

// What the runs share: the module, the command's two streams, where the report of a
// condition that ends one is kept, and the module's entry once a later run has found it.
struct Runs {
    const ModuleFile *module;
    cl_object input, output;
    ConditionReport *report;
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

// A runtime message as one line, into `line`; returns its length. Conditions' reports often
// span several lines with indentation, which is folded into single spaces.
std::size_t fold_lisp_text(cl_object text, unsigned char *line, std::size_t size) {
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
            if (used + 1 >= size) break;
            line[used++] = ' ';
            gap = false;
        }
        const std::size_t added = put_code(line + used, size - used, code);
        if (added == 0) break;
        used += added;
    }
    return used;
}

// For the debugger hook, which reports what escapes everything else where it stands.
cl_object report_condition_text(cl_object text) {
    const cl_env_ptr env = ecl_process_env();
    ConditionReport folded;
    const std::size_t size = fold_lisp_text(text, folded.bytes, sizeof folded.bytes);
    static_cast<void>(report_failure(
        text_failure(FailureKind::kCondition, reinterpret_cast<const char *>(folded.bytes), size)));
    ecl_return1(env, ECL_NIL);
}

// What one run ended with (call-on-streams): nil; the command's failure condition, whose
// failure is returned as it was signalled; or the text of another condition, folded into
// `report`, which the failure then points at.
Failure failure_of_run(cl_object ended, ConditionReport &report) {
    if (Null(ended)) return no_failure();
    Failure failure = no_failure();
    if (failure_carried_by(ended, failure)) return failure;
    // A condition of the class whose slots hold no failure (loaded code made it) is any other.
    const cl_object text = ECL_STRINGP(ended)
                               ? ended
                               : cl_funcall(2, lisp_symbol("FAILURE-TEXT", kCommandPackage), ended);
    const std::size_t size = fold_lisp_text(text, report.bytes, sizeof report.bytes);
    return text_failure(FailureKind::kCondition, reinterpret_cast<const char *>(report.bytes),
                        size);
}

// A later run: a module given as Lisp source is loaded again.
Failure run_again(const void *context) {
    const Runs &runs = *static_cast<const Runs *>(context);
    if (runs.module->is_lisp_source)
        return failure_of_run(run_once(*runs.module, runs.input, runs.output), *runs.report);
    if (runs.entry == nullptr) runs.entry = find_loaded_entry(*runs.module);
    if (runs.entry == nullptr) return plain_failure(FailureKind::kModuleEntryMissing);
    return failure_of_run(cl_funcall(4, lisp_symbol("RUN-AGAIN", kCommandPackage), runs.input,
                                     runs.output, ecl_make_pointer(const_cast<Runs *>(&runs))),
                          *runs.report);
}

// ext:quit's code, as the process would have ended with it: no failure for 0.
Failure quit_failure() {
    const cl_object code = ecl_symbol_value(lisp_symbol("*PROGRAM-EXIT-CODE*", "EXT"));
    const int status = ECL_FIXNUMP(code) ? static_cast<int>(ecl_fixnum(code) & 0xff) : 2;
    return status == 0 ? no_failure() : ending_failure(FailureKind::kLoadedCodeQuit, status);
}

}  // namespace

Failure run_module(const ModuleFile &module, LineInput &input, ByteOutput &output,
                   ConditionReport &report) {
    const cl_env_ptr env = ecl_process_env();
    Failure failure = no_failure();
    ECL_CATCH_ALL_BEGIN(env) {
        define_lisp_function(kCommandPackage, "REPORT-CONDITION-TEXT", report_condition_text);
        define_lisp_function(kCommandPackage, "RUN-MODULE-AGAIN", run_module_again);
        define_failure_condition();
        eval_forms_in_package(kCommandPackage, kRunnerForms, std::size(kRunnerForms));
        define_line_input_stream();
        const Runs runs{&module, make_line_input_stream(input), make_byte_output_stream(output),
                        &report, nullptr};
        failure = failure_of_run(run_once(module, runs.input, runs.output), report);
        if (!failure.failed()) failure = sort_remaining_runs(*input.cutter, run_again, &runs);
    }
    ECL_CATCH_ALL_IF_CAUGHT {
        // ext:quit unwound to here; the code it was given is the status.
        failure = quit_failure();
    }
    ECL_CATCH_ALL_END;
    return failure;
}

}  // namespace tree01_sort
