// Messages on standard error in the form the usual text utilities use: the program's name,
// a colon, and one line naming the problem.
#pragma once

#include <cstddef>

namespace tree01_sort {

inline constexpr const char *kProgramName = "tree01-sort";

// Writes "tree01-sort: " followed by `text` and a newline, to standard error.
void report(const char *text);

// As report, to `fd`: the real standard error while descriptor 2 is borrowed during the
// runtime's boot (cli/runtime/boot_failure.h), for the few that report then.
void report_to(int fd, const char *text);

// As report, for text that is not NUL-terminated (a message read back from the runtime).
void report_bytes(const unsigned char *text, std::size_t size);
// And to `fd`.
void report_bytes_to(int fd, const unsigned char *text, std::size_t size);

// Appends `name` to `out` (capacity `size`, always NUL-terminated) as a shell would need it
// quoted to mean that one file: bare when it is plain, otherwise in single quotes with
// control bytes spelled out, so that a message stays on one line.
void append_quoted_name(char *out, std::size_t size, const char *name);

// "WHAT: NAME: REASON" with NAME quoted as above, into `out` (capacity `size`).
void describe_file_failure(char *out, std::size_t size, const char *what, const char *name,
                           int error_number);

// The message for a failed write to standard output.
void describe_write_failure(char *out, std::size_t size, int error_number);

}  // namespace tree01_sort
