// See line_input_stream.h. The read-line method is a C function attached to the generic
// function through the metaobject protocol (a standard-method whose method function is C),
// so a read-line costs the generic dispatch and nothing interpreted. The method finds the
// LineSource through the stream's SOURCE slot at the location the class gave it, read
// directly rather than through slot-value.
#include "cli/line_input_stream.h"

#include <cstring>
#include <iterator>

#include "cli/diagnostics.h"
#include "cli/heap_policy.h"
#include "cli/lisp_runtime.h"

namespace tree01_sort {

namespace {

constexpr const char *kPackage = "TREE01-SORT";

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

// Where the class keeps SOURCE; a plain number, fixed once the class is finalized.
cl_index source_location = 0;

[[noreturn]] void signal_failure(const char *text) {
    FEerror("~A", 1, ecl_make_simple_base_string(text, -1));
}

// The runtime passes a method function its arguments as a stack frame; a list is what the
// protocol describes, so both are accepted.
cl_object first_argument(cl_object arguments) {
    if (ECL_CONSP(arguments)) return ECL_CONS_CAR(arguments);
    if (!ECL_IMMEDIATE(arguments) && arguments->d.t == t_frame && arguments->frame.size > 0) {
        return arguments->frame.base[0];
    }
    FEerror("read-line method called without a stream: ~S", 1, arguments);
}

LineSource &source_of(cl_object stream) {
    if (!ECL_INSTANCEP(stream) || stream->instance.length <= source_location) {
        FEwrong_type_argument(lisp_symbol("BYTE-LINE-INPUT", kPackage), stream);
    }
    return *static_cast<LineSource *>(ecl_to_pointer(stream->instance.slots[source_location]));
}

cl_object read_line_method(cl_object arguments, cl_object /*next_methods*/) {
    const cl_env_ptr env = ecl_process_env();
    LineSource &source = source_of(first_argument(arguments));
    if (!heap_can_take_more()) signal_failure("memory exhausted");
    LineView line;
    int error_number = 0;
    const char *failed_name = nullptr;
    const ReadResult result = read_next_line(source, line, error_number, failed_name);
    switch (result) {
        case ReadResult::kLine: {
            cl_object string = ecl_alloc_simple_base_string(line.size);
            std::memcpy(string->base_string.self, line.bytes, line.size);
            ecl_return2(env, string, line.newline_missing ? ECL_T : ECL_NIL);
        }
        case ReadResult::kEnd:
            ecl_return2(env, ECL_NIL, ECL_T);
        case ReadResult::kOutOfMemory:
            signal_failure("memory exhausted");
        case ReadResult::kOpenFailed:
        case ReadResult::kReadFailed:
            break;
    }
    char text[2048];
    describe_file_failure(text, sizeof text,
                          result == ReadResult::kOpenFailed ? "open failed" : "read failed",
                          failed_name, error_number);
    signal_failure(text);
}

}  // namespace

void define_line_input_stream() {
    define_lisp_function(kPackage, "READ-LINE-METHOD", read_line_method);
    eval_forms_in_package(kPackage, kStreamForms, std::size(kStreamForms));
    const cl_object location = cl_funcall(1, lisp_symbol("SOURCE-SLOT-LOCATION", kPackage));
    if (!ECL_FIXNUMP(location) || ecl_fixnum(location) < 0) {
        FEerror("the SOURCE slot has no fixed location: ~S", 1, location);
    }
    source_location = static_cast<cl_index>(ecl_fixnum(location));
}

cl_object make_line_input_stream(LineSource &source) {
    return cl_funcall(4, lisp_symbol("MAKE-INSTANCE", "CL"),
                      lisp_symbol("BYTE-LINE-INPUT", kPackage), ecl_make_keyword("SOURCE"),
                      ecl_make_pointer(&source));
}

}  // namespace tree01_sort
