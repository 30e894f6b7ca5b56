// The words each kind of failure is reported in: the one place the command's messages are
// composed, so a kind given the wrong words, or a name quoted the wrong way, shows here.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cli/messages/failure.h"

namespace tree01_sort {
namespace {

struct WordsCase {
    const char *name;
    Failure failure;
    std::string expected;
};

const WordsCase kWordsCases[] = {
    {"memory", memory_failure(), "memory exhausted"},
    {"cannot read", file_failure(FailureKind::kCannotRead, "in", EACCES),
     "cannot read: in: Permission denied"},
    {"stat", file_failure(FailureKind::kStat, "-", EBADF), "stat failed: -: Bad file descriptor"},
    {"open", file_failure(FailureKind::kOpen, "in", ENOENT),
     "open failed: in: No such file or directory"},
    {"read of a name with a space", file_failure(FailureKind::kRead, "a b", EIO),
     "read failed: 'a b': Input/output error"},
    {"write to a file", file_failure(FailureKind::kWrite, "out", ENOSPC),
     "write failed: out: No space left on device"},
    {"write to standard output", file_failure(FailureKind::kWrite, nullptr, EPIPE),
     "write failed: 'standard output': Broken pipe"},
    {"plain directory, quoted all the same",
     file_failure(FailureKind::kTemporaryFile, "/tmp/x", EACCES),
     "cannot create temporary file in '/tmp/x': Permission denied"},
    {"directory with an apostrophe", file_failure(FailureKind::kTemporaryFile, "it's", ENOENT),
     "cannot create temporary file in \"it's\": No such file or directory"},
};

TEST(Failure, IsDescribedInTheCommandsWords) {
    for (const WordsCase &c : kWordsCases) {
        SCOPED_TRACE(c.name);
        char text[512];
        describe_failure(text, sizeof text, c.failure);
        EXPECT_EQ(std::string(text), c.expected);
        EXPECT_TRUE(c.failure.failed());
        EXPECT_EQ(c.failure.exit_status, 2);
    }
    EXPECT_FALSE(no_failure().failed());
}

TEST(Failure, CutsALongNameAndKeepsTheReason) {
    const std::string directory(600, 'd');
    char text[256];
    describe_failure(text, sizeof text,
                     file_failure(FailureKind::kTemporaryFile, directory.c_str(), ENOENT));
    const std::string message(text);
    EXPECT_EQ(message.rfind("cannot create temporary file in '", 0), 0u) << message;
    EXPECT_NE(message.find(": No such file or directory"), std::string::npos) << message;
    EXPECT_LT(message.size(), sizeof text);
}

}  // namespace
}  // namespace tree01_sort
