// One fuzz input run as a program against two pairs of sets (each pair one set of the module
// and one of the build without the key index, sent the same messages) and the comparison
// operators; see fuzz_program.cpp for what is checked after every step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tree01::fuzz {

struct Finding {
    char text[2048];
};

// Runs the input; false if something was wrong, described in *finding. With TREE01_FUZZ_TRACE
// set in the environment, every step is written to standard error as it runs.
bool run_input(const std::uint8_t *data, std::size_t size, Finding *finding);

// How many steps of each kind the inputs run so far have checked, to show that a corpus
// reaches the states that matter.
struct Coverage {
    long messages = 0;       // messages sent to both builds and compared
    long with_index = 0;     // of which to a set holding a key index
    long against_model = 0;  // of which the model predicted
    long comparisons = 0;    // comparison operator calls checked
};
const Coverage &checks_made();

}  // namespace tree01::fuzz
