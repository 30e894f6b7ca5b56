// See scratch_directory.h.
#include "tests/cli/scratch_directory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "cli/runs/temporary_files.h"

namespace tree01_sort::test {

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tree01-cli-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and the final name is
    // known only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // This points into path_'s own buffer, so path_ must not change from here on; a copied object
    // would point into the wrong string, hence the deleted copies.
    chosen_[0] = path_.c_str();
    directories_ = choose_temporary_directories(chosen_, 1);
}

ScratchDirectory::~ScratchDirectory() {
    remove_all_temporary_files();
    std::filesystem::remove_all(path_);
}

std::string ScratchDirectory::write(const std::string &name, const std::string &bytes) const {
    const std::string file = path_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::vector<std::string> ScratchDirectory::files() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tree01_sort::test
