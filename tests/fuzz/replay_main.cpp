// Replays fuzz inputs without libFuzzer: every file named on the command line, or every file
// in a directory named there, runs once as the fuzz target runs it, and a finding is
// reported and counted rather than ending the process. Used by the test suite to rerun the
// committed corpus and the inputs of past findings with any compiler.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tests/fuzz/fuzz_program.h"
#include "tests/fuzz/fuzz_session.h"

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

tree01::fuzz::Finding finding;

// 0 if the input ran clean, 1 if it could not be read or made a finding.
int replay_file(const char *path) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, &bytes)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path, bytes.size());
    if (tree01::fuzz::run_input(bytes.data(), bytes.size(), &finding)) return 0;
    std::printf("FINDING in %s: %s\n", path, finding.text);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    tree01::fuzz::start_session(argc, argv);
    int inputs = 0, failed = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat status;
        if (stat(argv[i], &status) == 0 && S_ISDIR(status.st_mode)) {
            DIR *directory = opendir(argv[i]);
            if (directory == nullptr) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                ++failed;
                continue;
            }
            while (dirent *entry = readdir(directory)) {
                if (entry->d_name[0] == '.') continue;
                char path[4096];
                std::snprintf(path, sizeof path, "%s/%s", argv[i], entry->d_name);
                failed += replay_file(path);
                ++inputs;
            }
            closedir(directory);
        } else {
            failed += replay_file(argv[i]);
            ++inputs;
        }
    }
    const tree01::fuzz::Coverage &checked = tree01::fuzz::checks_made();
    std::printf(
        "checked %ld messages (%ld to sets with an index, %ld against the model), %ld "
        "comparisons\n",
        checked.messages, checked.with_index, checked.against_model, checked.comparisons);
    std::printf("%d passed, %d failed\n", inputs - failed, failed);
    return failed == 0 && inputs > 0 ? 0 : 1;
}
