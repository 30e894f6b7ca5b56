#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs all tests;
# then builds the tests again with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# them there. BUILD_DIR (default build), SAN_BUILD_DIR (default build-san) and JOBS may be
# set; SANITIZE=0 skips the second stage.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build_dir" -DTREE01_WERROR=ON ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"
# Left to be run by hand: the tests labelled huge need about 15 GB of disk and several
# minutes (ctest --test-dir build -L huge); those labelled long run for many minutes
# (ctest --test-dir build -L long, README.md).
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -LE 'huge|long'

if [ "${SANITIZE:-1}" != 0 ]; then
    bash scripts/sanitized-tests.sh "${SAN_BUILD_DIR:-build-san}" "$jobs"
fi
