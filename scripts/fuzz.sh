#!/usr/bin/env bash
# Builds the libFuzzer target with clang in build-fuzz and runs it on a copy of the committed
# corpus. Findings (the inputs that crashed, hung or failed a check) land in OUT/artifacts.
#   scripts/fuzz.sh [SECONDS [WORKERS]]    defaults: 600 seconds, 8 parallel workers
# OUT (default /tmp/tree01-fuzz) holds the working corpus and the workers' logs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
workers="${2:-8}"
out="${OUT:-/tmp/tree01-fuzz}"

bash scripts/install-deps.sh --fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTREE01_FUZZ=ON -DTREE01_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$(nproc)" --target tree01_fuzzer

mkdir -p "$out/corpus" "$out/artifacts"
cp -n tests/fuzz/corpus/* "$out/corpus/"
cd "$out"
# The runtime traps floating point exceptions itself (they are Lisp conditions), and its
# collector allocates outside malloc, so only the fuzzer's own checks and crashes count.
"$OLDPWD/build-fuzz/tests/fuzz/tree01_fuzzer" -jobs="$workers" -workers="$workers" \
    -max_total_time="$seconds" -max_len=2048 -timeout=30 -rss_limit_mb=4096 -handle_fpe=0 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1 corpus
