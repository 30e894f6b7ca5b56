// Formatting and writing of the command's error messages.
#include "cli/messages/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tree01_sort {

namespace {

// Keeps writing through interruptions; a failure to report is not itself reportable.
void write_all(int fd, const void *data, std::size_t size) {
    // A write may take only part of the bytes, so the loop moves the pointer on and shrinks the
    // size until nothing is left.
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

bool is_plain_name_byte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating NUL of its search string, so a zero byte has to be ruled
    // out separately or it would count as plain.
    return std::strchr("%+,-./:=@_^", c) != nullptr && c != '\0';
}

// Appends to text already in a buffer and drops whatever no longer fits. The buffer must hold a
// NUL-terminated string beforehand, because its length is where appending begins.
class BoundedText {
  public:
    BoundedText(char *out, std::size_t size) : out_(out), size_(size), used_(std::strlen(out)) {}
    void put(char c) {
        // One byte stays reserved for the NUL: with a size of 4 at most three characters fit, and
        // with a size of 0 nothing is written at all.
        if (used_ + 1 < size_) {
            out_[used_++] = c;
            out_[used_] = '\0';
        }
    }
    void put(const char *text) {
        while (*text != '\0') put(*text++);
    }

  private:
    char *out_;
    std::size_t size_;
    std::size_t used_;
};

// Gives the letter escape for a control byte that has one, or null, on which the caller falls back
// to octal.
const char *named_escape(unsigned char c) {
    switch (c) {
        case '\a':
            return "\\a";
        case '\b':
            return "\\b";
        case '\t':
            return "\\t";
        case '\n':
            return "\\n";
        case '\v':
            return "\\v";
        case '\f':
            return "\\f";
        case '\r':
            return "\\r";
        default:
            return nullptr;
    }
}

}  // namespace

void report(const char *text) {
    report_to(STDERR_FILENO, text);
}

void report_to(int fd, const char *text) {
    report_bytes_to(fd, reinterpret_cast<const unsigned char *>(text), std::strlen(text));
}

void report_bytes(const unsigned char *text, std::size_t size) {
    report_bytes_to(STDERR_FILENO, text, size);
}

void report_bytes_to(int fd, const unsigned char *text, std::size_t size) {
    // One write, so that the line is not interleaved with another process's output.
    char line[4096];
    const std::size_t prefix = std::strlen(kProgramName) + 2;
    // The prefix is the program's name plus a colon and a space, here 11 + 2 = 13 bytes. With the
    // newline that leaves 4096 - 13 - 1 = 4082 bytes for the text, and longer text is cut there.
    const std::size_t body = size < sizeof line - prefix - 1 ? size : sizeof line - prefix - 1;
    std::memcpy(line, kProgramName, prefix - 2);
    std::memcpy(line + prefix - 2, ": ", 2);
    std::memcpy(line + prefix, text, body);
    line[prefix + body] = '\n';
    write_all(fd, line, prefix + body + 1);
}

void append_quoted_name(char *out, std::size_t size, const char *name) {
    BoundedText text(out, size);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(name);
    // An empty name starts out as not plain, so it comes out as a pair of single quotes instead of
    // vanishing from the message.
    bool plain = *bytes != '\0';
    for (const unsigned char *p = bytes; *p != '\0'; ++p) plain = plain && is_plain_name_byte(*p);
    if (plain) {
        text.put(name);
        return;
    }
    // A name whose only awkward byte is an apostrophe reads best in double quotes.
    bool double_quotable = true;
    for (const unsigned char *p = bytes; *p != '\0'; ++p) {
        // These characters keep a special meaning inside double quotes, and control bytes need the
        // escapes below, so any of them sends the name to the single-quoted form.
        double_quotable =
            double_quotable && *p >= 0x20 && *p != 0x7f && !std::strchr("\"$`\\!", *p);
    }
    if (double_quotable && std::strchr(name, '\'') != nullptr) {
        text.put('"');
        text.put(name);
        text.put('"');
        return;
    }
    text.put('\'');
    for (const unsigned char *p = bytes; *p != '\0'; ++p) {
        if (*p == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped
            // apostrophe added and the quote reopened.
            text.put("'\\''");
        } else if (*p < 0x20 || *p == 0x7f) {
            char escape[8];
            const char *named = named_escape(*p);
            if (named == nullptr) {
                std::snprintf(escape, sizeof escape, "\\%03o", *p);
                named = escape;
            }
            // Closes the single quotes, puts the escape in a $'...' section and reopens them: a,
            // newline, b becomes 'a'$'\n''b'.
            text.put("'$'");
            text.put(named);
            text.put("''");
        } else {
            text.put(static_cast<char>(*p));
        }
    }
    text.put('\'');
}

void describe_file_failure(char *out, std::size_t size, const char *what, const char *name,
                           int error_number) {
    const char *reason = std::strerror(error_number);
    std::snprintf(out, size, "%s: ", what);
    // Room is kept for the reason, so that a long name is what gets cut.
    const std::size_t reason_room = std::strlen(reason) + 3;
    // The 3 in the reserve is the colon, the space and the final NUL. If the reason alone would
    // fill the buffer, the capacity passed is 0 and the name is left out.
    append_quoted_name(out, size > reason_room ? size - reason_room : 0, name);
    const std::size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, ": %s", reason);
}

void describe_write_failure(char *out, std::size_t size, int error_number) {
    std::snprintf(out, size, "write failed: 'standard output': %s", std::strerror(error_number));
}

}  // namespace tree01_sort
