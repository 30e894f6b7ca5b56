#!/usr/bin/env bash
# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (g++), in its own
# build directory:  scripts/sanitized-tests.sh [BUILD_DIR [JOBS]]  (default build-san).
#
# - GCC's alignment check is left out: it checks the tagged pointer that the runtime's cons
#   accessors (ECL_CONS_CAR/CDR) start from rather than the aligned address they load, and
#   so stops at every cons. Every other check of -fsanitize=undefined stays, unrecoverable.
# - The module is loaded by the ecl executable, which is not built with the sanitizers, and
#   the AddressSanitizer runtime must be the first library of a process: it is preloaded into
#   every process of the run (the test programs built here link it anyway). Leak detection is
#   off, as the collector's objects are never freed through malloc. The runtime's collector
#   allocates its objects itself, outside malloc, so AddressSanitizer watches the C++ heap,
#   stacks and globals but not runtime objects (the fuzz target's own checks cover those);
#   use-after-return detection stays off, since frames moved to its fake stacks would hide
#   runtime objects from the collector.
# - Left out: the image checks (an instrumented image needs the sanitizer runtimes and runs
#   constructors at load, which the checks rightly refuse) and the tests labelled slow or
#   bench.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build-san}"
jobs="${2:-$(nproc)}"
cmake -S . -B "$build_dir" -DTREE01_WERROR=ON -DTREE01_BUILD_BENCH=OFF \
    "-DTREE01_SANITIZE=address,undefined;-fno-sanitize=alignment" ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"

libasan="$("${CXX:-g++}" -print-file-name=libasan.so)"
LD_PRELOAD="$libasan" \
    ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -LE 'slow|bench' -E '^image_'
