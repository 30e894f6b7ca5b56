// What main settles once from the command line and every part of the run reads: kept in the
// context main makes (cli/main.cpp), which outlives the runtime and both of the command's
// streams, and handed down from there.
#pragma once

#include "cli/settings/thread_limit.h"

namespace tree01_sort {

struct RunSettings {
    unsigned thread_limit;  // --parallel, or kNoThreadLimit
    // The byte that ends every line read and written: a newline, or NUL with -z. Chosen in
    // main and kept only here for the whole run; the held lines and the merges' readers are
    // handed it as they are made.
    unsigned char terminator;
};

}  // namespace tree01_sort
