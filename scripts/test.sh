#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs all tests.
# BUILD_DIR (default build) and JOBS may be set.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build_dir" -DTREE01_WERROR=ON ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
