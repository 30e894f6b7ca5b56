// See byte_streams.h. The Lisp side is only the class definitions and one-line methods; the
// work happens in the C functions below, which signal an error naming the failure.
#include "cli/byte_streams.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "cli/diagnostics.h"
#include "cli/lisp_runtime.h"

namespace tree01_sort {

namespace {

// Lets Lisp code read lines from a LineSource and write characters to a ByteSink through the
// ordinary stream functions. Each stream object carries a foreign pointer to its C++ state in one
// slot; a Gray stream method takes it out and hands it to a C function, which turns it back into a
// reference. Text passes as bytes, one per character code from 0 to 255, with no encoding step.
// define_byte_streams has to run before either stream is made, because make-instance needs the
// classes.
constexpr const char *kPackage = "TREE01-SORT";

// Evaluated in order, so each class exists before the methods specialised on it. The write-string
// method replaces a missing end with the string's length, since write_string_to_sink accepts only
// fixnum bounds.
constexpr const char *kStreamForms[] = {
    "(defclass byte-line-input (gray:fundamental-character-input-stream)"
    "  ((source :initarg :source :reader stream-source)))",
    "(defmethod gray:stream-read-line ((stream byte-line-input))"
    "  (read-line-from-source (stream-source stream)))",

    "(defclass byte-line-output (gray:fundamental-character-output-stream)"
    "  ((sink :initarg :sink :reader stream-sink)))",
    "(defmethod gray:stream-write-string ((stream byte-line-output) string &optional (start 0) end)"
    "  (write-string-to-sink (stream-sink stream) string start (or end (length string)))"
    "  string)",
    "(defmethod gray:stream-write-char ((stream byte-line-output) character)"
    "  (write-char-to-sink (stream-sink stream) character)"
    "  character)",
    "(defmethod gray:stream-line-column ((stream byte-line-output)) nil)",
    "(defmethod gray:stream-force-output ((stream byte-line-output))"
    "  (flush-sink (stream-sink stream)))",
    "(defmethod gray:stream-finish-output ((stream byte-line-output))"
    "  (flush-sink (stream-sink stream)))",
};

[[noreturn]] void signal_failure(const char *text) {
    // The text is an argument to ~A and not the control string, so a tilde in a file name is
    // printed as it is.
    FEerror("~A", 1, ecl_make_simple_base_string(text, -1));
}

[[noreturn]] void signal_write_failure(const ByteSink &sink) {
    char line[256];
    describe_write_failure(line, sizeof line, sink.error_number);
    signal_failure(line);
}

cl_object read_line_from_source(cl_object handle) {
    const cl_env_ptr env = ecl_process_env();
    LineSource &source = *static_cast<LineSource *>(ecl_to_pointer(handle));
    LineView line;
    int error_number = 0;
    const char *failed_name = nullptr;
    // Every case but kReadFailed leaves the function here; that one breaks out to the message
    // built below, which needs the file's name and error number.
    switch (read_next_line(source, line, error_number, failed_name)) {
        case ReadResult::kLine: {
            // An empty line gives a zero-length string, which keeps it distinct from the NIL
            // returned at the end of input. The second value is true for a line that ended without
            // a newline.
            cl_object string = ecl_alloc_simple_base_string(line.size);
            std::memcpy(string->base_string.self, line.bytes, line.size);
            ecl_return2(env, string, line.newline_missing ? ECL_T : ECL_NIL);
        }
        case ReadResult::kEnd:
            ecl_return2(env, ECL_NIL, ECL_T);
        case ReadResult::kOutOfMemory:
            signal_failure("memory exhausted");
        case ReadResult::kReadFailed:
            break;
    }
    char text[2048];
    describe_file_failure(text, sizeof text, "read failed", failed_name, error_number);
    signal_failure(text);
}

ByteSink &sink_of(cl_object handle) {
    return *static_cast<ByteSink *>(ecl_to_pointer(handle));
}

void write_code(ByteSink &sink, cl_fixnum code) {
    // Tested before the narrowing cast, which would otherwise turn U+20AC into the byte AC. Code
    // 233 passes and is written as the single byte E9.
    if (code > 0xff) {
        char text[128];
        std::snprintf(text, sizeof text, "cannot write character U+%04lX: output is bytes",
                      static_cast<long>(code));
        signal_failure(text);
    }
    const unsigned char byte = static_cast<unsigned char>(code);
    if (!sink_write(sink, &byte, 1)) signal_write_failure(sink);
}

cl_object write_string_to_sink(cl_object handle, cl_object string, cl_object start_index,
                               cl_object end_index) {
    const cl_env_ptr env = ecl_process_env();
    ByteSink &sink = sink_of(handle);
    if (!ECL_STRINGP(string)) FEerror("~S is not a string", 1, string);
    const cl_index length = ecl_length(string);
    // The fixnum tests come first because ecl_fixnum is meaningful only on a fixnum. With 0 <=
    // start <= end established, the cast of end cannot wrap. For a string of length 5, bounds 2
    // and 5 pass and write three characters, 5 and 5 write none, and 2 and 6 signal.
    const bool bounded = ECL_FIXNUMP(start_index) && ECL_FIXNUMP(end_index) &&
                         ecl_fixnum(start_index) >= 0 &&
                         ecl_fixnum(start_index) <= ecl_fixnum(end_index) &&
                         static_cast<cl_index>(ecl_fixnum(end_index)) <= length;
    if (!bounded) {
        FEerror("bounds ~S and ~S are outside the string ~S", 3, start_index, end_index, string);
    }
    const cl_index start = static_cast<cl_index>(ecl_fixnum(start_index));
    const cl_index end = static_cast<cl_index>(ecl_fixnum(end_index));
    if (ecl_t_of(string) == t_base_string) {
        if (!sink_write(sink, string->base_string.self + start, end - start)) {
            signal_write_failure(sink);
        }
    } else {
        // A string of wide characters goes one code at a time, so when write_code refuses one,
        // those before it have already been handed to the sink.
        for (cl_index i = start; i < end; ++i) write_code(sink, ecl_char(string, i));
    }
    ecl_return1(env, string);
}

cl_object write_char_to_sink(cl_object handle, cl_object character) {
    const cl_env_ptr env = ecl_process_env();
    if (!ECL_CHARACTERP(character)) FEerror("~S is not a character", 1, character);
    write_code(sink_of(handle), ECL_CHAR_CODE(character));
    ecl_return1(env, character);
}

cl_object flush_sink(cl_object handle) {
    const cl_env_ptr env = ecl_process_env();
    ByteSink &sink = sink_of(handle);
    if (!sink_flush(sink)) signal_write_failure(sink);
    ecl_return1(env, ECL_NIL);
}

cl_object make_stream(const char *class_name, const char *slot_keyword, void *state) {
    // The count of 4 covers the function and its three arguments. The stream stores only the
    // address of `state`, so the caller's object must outlive every use of the stream.
    return cl_funcall(4, lisp_symbol("MAKE-INSTANCE", "CL"), lisp_symbol(class_name, kPackage),
                      ecl_make_keyword(slot_keyword), ecl_make_pointer(state));
}

}  // namespace

void define_byte_streams() {
    // The package must exist before functions are defined in it and before the forms are evaluated
    // there.
    ensure_package(kPackage);
    define_lisp_function(kPackage, "READ-LINE-FROM-SOURCE", read_line_from_source);
    define_lisp_function(kPackage, "WRITE-STRING-TO-SINK", write_string_to_sink);
    define_lisp_function(kPackage, "WRITE-CHAR-TO-SINK", write_char_to_sink);
    define_lisp_function(kPackage, "FLUSH-SINK", flush_sink);
    eval_forms_in_package(kPackage, kStreamForms, std::size(kStreamForms));
}

cl_object make_byte_line_input(LineSource &source) {
    return make_stream("BYTE-LINE-INPUT", "SOURCE", &source);
}

cl_object make_byte_line_output(ByteSink &sink) {
    return make_stream("BYTE-LINE-OUTPUT", "SINK", &sink);
}

}  // namespace tree01_sort
