// A directory of one's own for a test's files, removed with everything in it at the end, and
// the command's temporary files sent there.
#pragma once

#include <string>
#include <vector>

namespace tree01_sort::test {

class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    const std::string &path() const { return path_; }
    // Writes `bytes` to the file `name` here and returns its path.
    std::string write(const std::string &name, const std::string &bytes) const;
    // The names of the files here, sorted.
    std::vector<std::string> files() const;

  private:
    std::string path_;
};

std::string read_file(const std::string &path);

}  // namespace tree01_sort::test
