#!/usr/bin/env bash
# Installs what is missing, checks the layout of the C++ sources (scripts/check-format.sh)
# and that their includes run down the layers (scripts/check_layers.py), builds everything with warnings as errors, and runs all tests; then builds the tests again
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs them there. BUILD_DIR
# (default build), SAN_BUILD_DIR (default build-san) and JOBS may be set; SANITIZE=0 skips
# the second stage. The run fails if either check or either stage does; each runs
# whatever the others' outcome, and their summaries are printed again at the end, where they
# are seen.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
status=0
bash scripts/check-format.sh 2>&1 | tee "$logs/format" || status=1
python3 scripts/check_layers.py 2>&1 | tee "$logs/layers" || status=1

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build_dir" -DTREE01_WERROR=ON ${CMAKE_ARGS:-}
cmake --build "$build_dir" -j "$jobs"

# Left to be run by hand: the tests labelled long run for many minutes (ctest --test-dir
# build -L long, README.md); the 5 GB test is registered only when configured with
# -DTREE01_E2E_HUGE=ON or -DTREE01_E2E_HUGE_DIR=DIR (about 15 GB of disk, label huge).
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -LE 'huge|long' 2>&1 |
    tee "$logs/tests" || status=1

if [ "${SANITIZE:-1}" != 0 ]; then
    bash scripts/sanitized-tests.sh "${SAN_BUILD_DIR:-build-san}" "$jobs" 2>&1 |
        tee "$logs/sanitized" || status=1
fi

# ctest's closing lines: the count, the tests that failed, the time.
summary() {
    if [ -f "$2" ]; then
        echo "== $1"
        grep -E '^[0-9]+% tests passed|^The following tests|^[[:space:]]+[0-9]+ - |^Total Test time' \
            "$2" || echo "(no summary: the stage stopped before its tests; see above)"
    fi
}
echo
echo "== layout of the C++ sources"
tail -n 1 "$logs/format"
tail -n 1 "$logs/layers"
summary "tests ($build_dir)" "$logs/tests"
summary "tests with sanitizers (${SAN_BUILD_DIR:-build-san})" "$logs/sanitized"
exit "$status"
