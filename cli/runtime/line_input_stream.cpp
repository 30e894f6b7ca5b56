// See line_input_stream.h. The read-line method is a C function attached to the generic
// function through the metaobject protocol (a standard-method whose method function is C).
// The method finds the LineSource through the stream's SOURCE slot at the location the class
// gave it, read directly rather than through slot-value.
//
// A generic dispatch costs several times what making the line's string does, so once the
// method is in place the generic function's entry is replaced by one that hands a stream of
// this class straight to the method and passes every other call on to the runtime's own
// entry. For a stream of this class that method is the only one the runtime could choose: no
// other method specializes on it, and the class's ancestors' methods are less specific and
// never called. The runtime installs a new entry whenever the generic function's methods
// change, which puts its own dispatch back before any added method could be missed.
#include "cli/messages/failure.h"
#include "cli/runtime/line_input_stream.h"

#include <cstdarg>
#include <cstring>
#include <iterator>

#include "base/command_contract.h"
#include "base/runtime_symbols.h"
#include "cli/runs/boot_reading.h"
#include "cli/runtime/byte_output_stream.h"
#include "cli/runtime/failure_condition.h"
#include "cli/messages/diagnostics.h"
#include "cli/memory/heap_policy.h"
#include "cli/runtime/lisp_runtime.h"
#include "cli/runs/run_cutter.h"

namespace tree01_sort {

namespace {

constexpr const char *kStreamForms[] = {
    "(defclass byte-line-input (gray:fundamental-character-input-stream)"
    "  ((source :initarg :source)))",
    "(clos:finalize-inheritance (find-class 'byte-line-input))",

    // A method function takes the generic function's arguments and the next methods.
    "(add-method #'gray:stream-read-line"
    "  (make-instance 'standard-method"
    "                 :qualifiers '() :lambda-list '(stream)"
    "                 :specializers (list (find-class 'byte-line-input))"
    "                 :function #'read-line-method))",

    "(defun source-slot-location ()"
    "  (clos:slot-definition-location"
    "   (find 'source (clos:class-slots (find-class 'byte-line-input))"
    "         :key #'clos:slot-definition-name)))",
};

// File-scope state, reached without context by read_line_entry, the generic function's entry,
// which the runtime calls with the arguments alone: to know a stream of the class it needs the
// class (which the runtime keeps alive) and where the class keeps SOURCE (a plain number, fixed
// once the class is finalized), and it passes every other call on to the entry the runtime had
// given the generic function. Set once, by define_line_input_stream.
cl_index source_location = 0;
cl_object line_class = ECL_NIL;
cl_objectfn runtime_entry = nullptr;

// The runtime passes a method function its arguments as a stack frame; a list is what the
// protocol describes, so both are accepted.
cl_object first_argument(cl_object arguments) {
    if (ECL_CONSP(arguments)) return ECL_CONS_CAR(arguments);
    if (!ECL_IMMEDIATE(arguments) && arguments->d.t == t_frame && arguments->frame.size > 0) {
        return arguments->frame.base[0];
    }
    FEerror("read-line method called without a stream: ~S", 1, arguments);
}

LineInput &source_of(cl_object stream) {
    if (!ECL_INSTANCEP(stream) || stream->instance.length <= source_location) {
        FEwrong_type_argument(lisp_symbol("BYTE-LINE-INPUT", kCommandPackage), stream);
    }
    return *static_cast<LineInput *>(ecl_to_pointer(stream->instance.slots[source_location]));
}

bool is_line_stream(cl_object object) {
    return ECL_INSTANCEP(object) && object->instance.clas == line_class;
}

// What the method computes: the next line and whether it lacked its newline, or NIL and T at
// the end.
cl_object read_line_of(cl_object stream) {
    const cl_env_ptr env = ecl_process_env();
    LineInput &source = source_of(stream);
    finish_reading_ahead(*source.reading);
    if (!heap_can_take_more(*source.heap)) signal_failure(memory_failure());
    LineView line;
    Failure failure = no_failure();
    const ReadResult result = read_run_line(*source.cutter, line, failure);
    switch (result) {
        case ReadResult::kLine: {
            cl_object string = ecl_alloc_simple_base_string(line.size);
            std::memcpy(string->base_string.self, line.bytes, line.size);
            ecl_return2(env, string, line.newline_missing ? ECL_T : ECL_NIL);
        }
        case ReadResult::kEnd:
            ecl_return2(env, ECL_NIL, ECL_T);
        default:
            signal_failure(failure);
    }
}

cl_object read_line_method(cl_object arguments, cl_object /*next_methods*/) {
    return read_line_of(first_argument(arguments));
}

// The generic function's entry: called as the runtime calls any function, with the generic
// function as the environment's current function, which the runtime's entry reads.
cl_object read_line_entry(cl_narg narg, ...) {
    // Past this many, the arguments are on the Lisp stack, where the runtime's entry finds them.
    if (narg > ECL_C_ARGUMENTS_LIMIT) return runtime_entry(narg);
    cl_object arguments[ECL_C_ARGUMENTS_LIMIT];
    va_list list;
    va_start(list, narg);
    for (cl_narg i = 0; i < narg; ++i) arguments[i] = va_arg(list, cl_object);
    va_end(list);
    if (narg == 1 && is_line_stream(arguments[0])) return read_line_of(arguments[0]);
    return APPLY(narg, runtime_entry, arguments);
}

// The settings of a stream of this class; null for any other object.
const RunSettings *line_input_settings(cl_object stream) {
    return is_line_stream(stream) ? source_of(stream).settings : nullptr;
}

bool entry_is_ours(cl_object function) {
    return ECL_INSTANCEP(function) && function->instance.entry == read_line_entry;
}

// The runtime's own symbol, found in its table without a lookup.
cl_object read_line_symbol() {
    return tree01::standard_symbol(tree01::kSymStreamReadLine);
}

void take_over_entry() {
    cl_object function = ECL_SYM_FUN(read_line_symbol());
    if (!ECL_INSTANCEP(function) || function->instance.entry == nullptr) return;
    runtime_entry = function->instance.entry;
    function->instance.entry = read_line_entry;
}

}  // namespace

void define_line_input_stream() {
    define_lisp_function(kCommandPackage, "READ-LINE-METHOD", read_line_method);
    eval_forms_in_package(kCommandPackage, kStreamForms, std::size(kStreamForms));
    const cl_object location = cl_funcall(1, lisp_symbol("SOURCE-SLOT-LOCATION", kCommandPackage));
    if (!ECL_FIXNUMP(location) || ecl_fixnum(location) < 0) {
        FEerror("the SOURCE slot has no fixed location: ~S", 1, location);
    }
    source_location = static_cast<cl_index>(ecl_fixnum(location));
    line_class = cl_find_class(1, lisp_symbol("BYTE-LINE-INPUT", kCommandPackage));
    take_over_entry();
}

cl_object make_line_input_stream(LineInput &input) {
    return cl_funcall(4, lisp_symbol("MAKE-INSTANCE", "CL"),
                      lisp_symbol("BYTE-LINE-INPUT", kCommandPackage), ecl_make_keyword("SOURCE"),
                      ecl_make_pointer(&input));
}

}  // namespace tree01_sort

namespace {

// read-line on this stream runs the method above alone while the generic function keeps the
// entry given it here, and each line is a new simple base string that nothing else holds.
bool read_line_runs_method_alone(cl_object stream) {
    using namespace tree01_sort;
    return is_line_stream(stream) && entry_is_ours(ECL_SYM_FUN(read_line_symbol()));
}

}  // namespace

// A reader calling this for each line reads exactly the lines read-line would, without the
// argument parsing and the generic function's entry (base/command_contract.h).
extern "C" __attribute__((visibility("default"))) cl_object tree01_line_stream_read_line(
    cl_object stream) {
    if (!read_line_runs_method_alone(stream)) return OBJNULL;
    return tree01_sort::read_line_of(stream);
}

// The byte route (base/command_contract.h): the lines stay in the command's buffers. The
// output stream's own check comes first, so that nothing is read when it fails.
extern "C" __attribute__((visibility("default"))) int tree01_take_held_lines(
    cl_object input, cl_object output, Tree01HeldLines *lines) {
    using namespace tree01_sort;
    if (!byte_route_open() || !is_byte_output_stream(output) || !read_line_runs_method_alone(input))
        return 0;
    LineInput &source = source_of(input);
    finish_reading_ahead(*source.reading);
    Failure failure = no_failure();
    const ReadResult result = take_run(*source.cutter, *lines, failure);
    if (result != ReadResult::kLine) signal_failure(failure);
    return 1;
}

// The limit the command's settings give, found through whichever of the module's two
// standard streams is the command's (base/command_contract.h).
extern "C" __attribute__((visibility("default"))) unsigned tree01_sorting_thread_cap(
    cl_object input, cl_object output) {
    using namespace tree01_sort;
    const RunSettings *settings = byte_output_settings(output);
    if (settings == nullptr) settings = line_input_settings(input);
    if (settings == nullptr || settings->thread_limit == kNoThreadLimit) return 0;
    return settings->thread_limit;
}
