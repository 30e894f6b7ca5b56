// Replays fuzz inputs without libFuzzer: every file named on the command line, or every file
// in a directory named there, goes through the fuzz target once. Used by the test suite to
// rerun the committed corpus and the inputs of past findings with any compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzz_program.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

// Reads a whole file; false if it cannot be read.
bool read_file(const char *path, std::vector<std::uint8_t> *bytes) {
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bytes->clear();
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + n);
    std::fclose(file);
    return true;
}

int replay_file(const char *path) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, &bytes)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path, bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int inputs = 0, unreadable = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat status;
        if (stat(argv[i], &status) == 0 && S_ISDIR(status.st_mode)) {
            DIR *directory = opendir(argv[i]);
            if (directory == nullptr) {
                ++unreadable;
                continue;
            }
            while (dirent *entry = readdir(directory)) {
                if (entry->d_name[0] == '.') continue;
                char path[4096];
                std::snprintf(path, sizeof path, "%s/%s", argv[i], entry->d_name);
                unreadable += replay_file(path);
                ++inputs;
            }
            closedir(directory);
        } else {
            unreadable += replay_file(argv[i]);
            ++inputs;
        }
    }
    const tree01::fuzz::Coverage &checked = tree01::fuzz::checks_made();
    std::printf(
        "checked %ld messages (%ld to sets with an index, %ld against the model), %ld "
        "comparisons\n",
        checked.messages, checked.with_index, checked.against_model, checked.comparisons);
    std::printf("%d passed, %d failed\n", inputs - unreadable, unreadable);
    return unreadable == 0 && inputs > 0 ? 0 : 1;
}
