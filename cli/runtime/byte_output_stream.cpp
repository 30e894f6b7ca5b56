// See byte_output_stream.h. The runtime calls a native stream's operations through the
// table in the stream object, so the whole stream is that table plus a pointer to the sink.
// Every operation the command has no use for signals an error instead of doing something
// surprising; a write failure signals the command's failure condition (failure_condition.h),
// which ends the run.
#include "cli/runtime/byte_output_stream.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/command_contract.h"
#include "cli/io/parallel_output.h"
#include "cli/runtime/failure_condition.h"
#include "cli/runtime/lisp_runtime.h"

namespace tree01_sort {

namespace {

// What the stream reaches is C memory the collector need not see, kept in an integer slot
// that no runtime code reads for a stream of this mode.
const ByteOutput &output_of(cl_object stream) {
    return *reinterpret_cast<const ByteOutput *>(static_cast<std::uintptr_t>(stream->stream.int0));
}

ByteSink &sink_of(cl_object stream) {
    return *output_of(stream).sink;
}

// What ends each line written: a newline, or NUL for -z. A newline character written to the
// stream is this byte, so that write-line and terpri end lines with it; newlines inside a
// string stay newlines.
unsigned char line_end_of(cl_object stream) {
    return output_of(stream).settings->terminator;
}

[[noreturn]] void signal_write_failure(const ByteSink &sink) {
    signal_failure(sink_failure(sink));
}

[[noreturn]] void signal_not_input(cl_object stream) {
    FEerror("~S is not an input stream", 1, stream);
}

[[noreturn]] void signal_not_binary(cl_object stream) {
    FEerror("~S is not a binary stream", 1, stream);
}

// The runtime's own closed-stream condition has no report, which would leave the user a
// bare condition name; this one says what happened.
void check_open(cl_object stream) {
    if (stream->stream.closed) FEerror("cannot write to ~S: it is closed", 1, stream);
}

// The column (characters since the last newline, for fresh-line and format's ~&) is worked
// out only when asked for: the stream's column field holds the column at the first byte in
// the sink's buffer, and the buffer itself says the rest. Looking for newlines in every
// write would cost a scan per line written.
std::size_t column_after(std::size_t column_before, const unsigned char *bytes, std::size_t size) {
    const void *newline = size == 0 ? nullptr : memrchr(bytes, '\n', size);
    if (newline == nullptr) return column_before + size;
    return static_cast<std::size_t>(bytes + size - static_cast<const unsigned char *>(newline) - 1);
}

std::size_t column_now(cl_object stream) {
    const ByteSink &sink = sink_of(stream);
    return column_after(stream->stream.column, sink.buffer, sink.used);
}

void put_bytes(cl_object stream, const unsigned char *bytes, std::size_t size) {
    check_open(stream);
    ByteSink &sink = sink_of(stream);
    if (sink.used + size <= sizeof sink.buffer) {
        if (!sink_write(sink, bytes, size)) signal_write_failure(sink);
        return;
    }
    // The buffer is about to go out: what it held is summed up in the column first.
    const std::size_t before = column_now(stream);
    if (!sink_write(sink, bytes, size)) signal_write_failure(sink);
    // The bytes now start the buffer, or went out past it.
    stream->stream.column = sink.used == 0 ? column_after(before, bytes, size) : before;
}

unsigned char code_as_byte(cl_fixnum code) {
    if (code < 0 || code > 0xff) {
        char text[128];
        std::snprintf(text, sizeof text, "cannot write character U+%04lX: output is bytes",
                      static_cast<long>(code));
        signal_error_text(text);
    }
    return static_cast<unsigned char>(code);
}

cl_index write_octets(cl_object stream, unsigned char *bytes, cl_index size) {
    put_bytes(stream, bytes, size);
    return size;
}

cl_index refuse_read_octets(cl_object stream, unsigned char *, cl_index) {
    signal_not_input(stream);
}

void refuse_write_byte(cl_object, cl_object stream) {
    signal_not_binary(stream);
}

cl_object refuse_read_byte(cl_object stream) {
    signal_not_input(stream);
}

int refuse_read_char(cl_object stream) {
    signal_not_input(stream);
}

int write_one_char(cl_object stream, int code) {
    const unsigned char byte = code == '\n' ? line_end_of(stream) : code_as_byte(code);
    put_bytes(stream, &byte, 1);
    return code;
}

void refuse_unread_char(cl_object stream, int) {
    signal_not_input(stream);
}

cl_index refuse_read_vector(cl_object stream, cl_object, cl_index, cl_index) {
    signal_not_input(stream);
}

// write-string and write-line arrive here with bounds already checked by the runtime.
cl_index write_characters(cl_object stream, cl_object data, cl_index start, cl_index end) {
    if (start >= end) return start;
    if (ecl_t_of(data) == t_base_string) {
        put_bytes(stream, data->base_string.self + start, end - start);
        return end;
    }
    // Characters of other vectors go through a small buffer, one check per character.
    unsigned char chunk[1024];
    std::size_t used = 0;
    for (cl_index i = start; i < end; ++i) {
        const cl_object element = ecl_aref1(data, i);
        if (!ECL_CHARACTERP(element))
            FEwrong_type_argument(ecl_make_symbol("CHARACTER", "CL"), element);
        chunk[used++] = code_as_byte(ECL_CHAR_CODE(element));
        if (used == sizeof chunk) {
            put_bytes(stream, chunk, used);
            used = 0;
        }
    }
    put_bytes(stream, chunk, used);
    return end;
}

int refuse_listen(cl_object stream) {
    signal_not_input(stream);
}

void refuse_clear_input(cl_object stream) {
    signal_not_input(stream);
}

// Nothing is handed to the system early, so there is nothing to abort.
void keep_output(cl_object stream) {
    check_open(stream);
}

void flush_output(cl_object stream) {
    check_open(stream);
    ByteSink &sink = sink_of(stream);
    stream->stream.column = column_now(stream);
    if (!sink_flush(sink)) signal_write_failure(sink);
}

// write-line and terpri force the stream after every line; writing out each line would cost
// a system call per line, and nobody reads a sorter's output before its input has ended. The
// buffer still goes out when it fills, on finish-output, and when the run ends.
void defer_output(cl_object stream) {
    check_open(stream);
}

int answer_no(cl_object) {
    return 0;
}

int answer_yes(cl_object) {
    return 1;
}

cl_object element_type(cl_object) {
    return ecl_make_symbol("BASE-CHAR", "CL");
}

cl_object no_length(cl_object stream) {
    FEerror("~S has no length: it is not a file", 1, stream);
}

cl_object unknown_position(cl_object) {
    return ECL_NIL;
}

cl_object refuse_position(cl_object, cl_object) {
    return ECL_NIL;
}

int current_column(cl_object stream) {
    return static_cast<int>(column_now(stream));
}

cl_object close_stream(cl_object stream) {
    if (!stream->stream.closed) {
        flush_output(stream);
        stream->stream.closed = 1;
    }
    return ECL_T;
}

// File-scope state in name only, reached without context by the runtime, which calls a
// stream's operations through the table its stream object points at: C functions, never
// written (the stream object's pointer is to a table that is not const).
ecl_file_ops byte_output_operations = {
    .write_byte8 = write_octets,
    .read_byte8 = refuse_read_octets,
    .write_byte = refuse_write_byte,
    .read_byte = refuse_read_byte,
    .read_char = refuse_read_char,
    .write_char = write_one_char,
    .unread_char = refuse_unread_char,
    .peek_char = refuse_read_char,
    .read_vector = refuse_read_vector,
    .write_vector = write_characters,
    .listen = refuse_listen,
    .clear_input = refuse_clear_input,
    .clear_output = keep_output,
    .finish_output = flush_output,
    .force_output = defer_output,
    .input_p = answer_no,
    .output_p = answer_yes,
    .interactive_p = answer_no,
    .element_type = element_type,
    .length = no_length,
    .get_position = unknown_position,
    .set_position = refuse_position,
    .column = current_column,
    .close = close_stream,
};
}  // namespace

cl_object make_byte_output_stream(ByteOutput &output) {
    cl_object stream = ecl_alloc_object(t_stream);
    stream->stream.ops = &byte_output_operations;
    stream->stream.mode = ecl_smm_output;
    stream->stream.closed = 0;
    // Code that asks a file stream for its C stream or descriptor gets standard output's.
    stream->stream.file.stream = stdout;
    stream->stream.object0 = ecl_make_symbol("BASE-CHAR", "CL");
    stream->stream.object1 = ecl_make_constant_base_string("standard output", -1);
    stream->stream.byte_stack = ECL_NIL;
    stream->stream.column = 0;
    stream->stream.last_char = EOF;
    stream->stream.last_code[0] = stream->stream.last_code[1] = EOF;
    stream->stream.int0 = static_cast<cl_fixnum>(reinterpret_cast<std::uintptr_t>(&output));
    stream->stream.int1 = 0;
    stream->stream.byte_size = 8;
    stream->stream.last_op = 0;
    stream->stream.buffer = nullptr;
    stream->stream.format = ecl_make_keyword("LATIN-1");
    stream->stream.encoder = nullptr;
    stream->stream.decoder = nullptr;
    stream->stream.format_table = ECL_NIL;
    stream->stream.flags = 0;
    stream->stream.eof_char = EOF;
    return stream;
}

bool is_byte_output_stream(cl_object stream) {
    return !ECL_IMMEDIATE(stream) && stream->d.t == t_stream &&
           stream->stream.ops == &byte_output_operations;
}

const RunSettings *byte_output_settings(cl_object stream) {
    return is_byte_output_stream(stream) ? output_of(stream).settings : nullptr;
}

}  // namespace tree01_sort

// What (write-line string stream) does when `stream` is the command's output stream: the same
// operations of the stream's table in the same order (the characters, the newline, the
// forcing), without the argument parsing and the dispatch through the table.
extern "C" __attribute__((visibility("default"))) int tree01_byte_stream_write_line(
    cl_object stream, cl_object string) {
    using namespace tree01_sort;
    if (!is_byte_output_stream(stream) || ecl_t_of(string) != t_base_string) return 0;
    write_characters(stream, string, 0, string->base_string.fillp);
    write_one_char(stream, '\n');
    defer_output(stream);
    return 1;
}

namespace {

// Each held line is followed in its buffer by its terminator, and goes out with it in one
// piece.
tree01_sort::Piece held_piece(const void *context, std::size_t i) {
    const auto &held = *static_cast<const Tree01HeldLines *>(context);
    const tree01::HeldKey &key = held.keys[i];
    const std::uint64_t length = tree01::held_key::length(key, held.long_lines, held.count_long);
    return {held.bytes + tree01::held_key::offset(key), static_cast<std::size_t>(length) + 1};
}

}  // namespace

// The lines go out from where they were read, those of a few kilobytes and more without
// being copied.
extern "C" __attribute__((visibility("default"))) int tree01_write_held_lines(
    cl_object output, const tree01::HeldKey *keys, std::size_t count) {
    using namespace tree01_sort;
    if (!is_byte_output_stream(output)) return 0;
    check_open(output);
    const HeldLines &held_lines = *output_of(output).held;
    const Tree01HeldLines held{held_lines.bytes.base, const_cast<tree01::HeldKey *>(keys), count,
                               reinterpret_cast<const std::uint64_t *>(held_lines.long_lines.base),
                               held_lines.count_long};
    ByteSink &sink = sink_of(output);
    const RunSettings &settings = *output_of(output).settings;
    const unsigned char line_end = settings.terminator;
    std::size_t column = column_now(output);
    // Gathered by as many threads as --parallel allows, then reported here, on the runtime's
    // thread, once every helper is done.
    const unsigned threads = output_threads(count, settings.thread_limit);
    if (!sink_write_pieces_in_parallel(sink, count, held_piece, &held, threads))
        signal_write_failure(sink);
    // The column after the last line: 0 when lines end with newlines.
    for (std::size_t i = line_end == '\n' ? count : 0; i < count; ++i) {
        const Piece piece = held_piece(&held, i);
        column = column_after(column, piece.bytes, piece.size);
    }
    output->stream.column = line_end == '\n' && count > 0 ? 0 : column;
    return 1;
}
