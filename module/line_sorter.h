// The program run as the last step of loading: standard input's distinct lines, in ascending
// string order, to standard output.
#pragma once

namespace tree01 {

void run_line_sorter();

}  // namespace tree01
