// See module_file.h. A truncated shared object passes the dynamic loader's own checks and
// then faults inside the runtime when a page past the end of the file is touched, so the
// segments are checked against the file's size here.
#include "cli/runtime/module_file.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/messages/diagnostics.h"

namespace tree01_sort {

namespace {

// False when the file ends first, and when a read fails, which sets `read_error`.
bool read_at(int fd, void *out, std::size_t size, off_t offset, int &read_error) {
    auto *bytes = static_cast<unsigned char *>(out);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) read_error = errno;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

bool ends_with(const char *text, const char *suffix) {
    const std::size_t length = std::strlen(text), suffix_length = std::strlen(suffix);
    return length >= suffix_length && std::strcmp(text + length - suffix_length, suffix) == 0;
}

// Bytes that Lisp's pathname syntax reads as themselves. Only a path of these is handed to
// the runtime as it is: a descriptor held through the load costs one more during it.
bool is_literal_path(const char *path) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p != 0; ++p) {
        const bool literal = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') ||
                             (*p >= '0' && *p <= '9') || std::strchr("/._-+,=@%^", *p) != nullptr;
        if (!literal) return false;
    }
    return path[0] != '\0';
}

bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

// kNone when the file is a whole x86-64 shared object, else what is wrong with it. A read
// that fails says nothing about the file: it returns kNone with `read_error` set.
FailureKind shared_object_problem(int fd, std::uint64_t file_size, int &read_error) {
    Elf64_Ehdr header;
    if (!read_at(fd, &header, sizeof header, 0, read_error)) {
        return read_error != 0 ? FailureKind::kNone : FailureKind::kModuleNotSharedObject;
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return FailureKind::kModuleNotSharedObject;
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_X86_64 || header.e_type != ET_DYN ||
        header.e_phentsize != sizeof(Elf64_Phdr)) {
        return FailureKind::kModuleNotForThisMachine;
    }
    if (!within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr), file_size) ||
        !within(header.e_shoff, std::uint64_t{header.e_shnum} * header.e_shentsize, file_size)) {
        return FailureKind::kModuleTruncated;
    }
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (!read_at(fd, &segment, sizeof segment,
                     static_cast<off_t>(header.e_phoff + i * sizeof segment), read_error)) {
            return read_error != 0 ? FailureKind::kNone : FailureKind::kModuleTruncated;
        }
        if (segment.p_type == PT_LOAD && !within(segment.p_offset, segment.p_filesz, file_size)) {
            return FailureKind::kModuleTruncated;
        }
    }
    return FailureKind::kNone;
}

}  // namespace

Failure open_module(const ModulePath &path, ModuleFile &module) {
    module.shown_name[0] = '\0';
    append_quoted_name(module.shown_name, sizeof module.shown_name, path.text);
    module.is_lisp_source = ends_with(path.text, ".lisp") || ends_with(path.text, ".lsp");
    module.fd = open(path.text, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (module.fd < 0 || fstat(module.fd, &status) != 0)
        return file_failure(FailureKind::kModuleUnreadable, path.text, errno);
    FailureKind problem = FailureKind::kNone;
    int read_error = 0;
    if (S_ISDIR(status.st_mode)) {
        problem = FailureKind::kModuleIsDirectory;
    } else if (!module.is_lisp_source) {
        problem = shared_object_problem(module.fd, static_cast<std::uint64_t>(status.st_size),
                                        read_error);
    }
    if (read_error != 0) return file_failure(FailureKind::kModuleUnreadable, path.text, read_error);
    if (problem != FailureKind::kNone) return named_failure(problem, path.text);
    if (is_literal_path(path.text)) {
        std::snprintf(module.load_path, sizeof module.load_path, "%s", path.text);
        close(module.fd);
        module.fd = -1;
    } else {
        std::snprintf(module.load_path, sizeof module.load_path, "/proc/self/fd/%d", module.fd);
    }
    return no_failure();
}

}  // namespace tree01_sort
