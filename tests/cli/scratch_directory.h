// A directory of one's own for a test's files, removed with everything in it at the end, and
// the directories that send the command's temporary files there.
#pragma once

#include <string>
#include <vector>

#include "cli/runs/temporary_files.h"

namespace tree01_sort::test {

class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    const std::string &path() const { return path_; }
    // Where the command's temporary files go: here.
    TemporaryDirectories &directories() { return directories_; }
    // Writes `bytes` to the file `name` here and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const;
    // The names of the files here, sorted.
    std::vector<std::string> files() const;

  private:
    std::string path_;
    const char *chosen_[1];
    TemporaryDirectories directories_;
};

std::string read_file(const std::string &path);

}  // namespace tree01_sort::test
