#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as clang-format lays it out under the
# repository's .clang-format, and fails, naming the files that are not, if any is not.
# `clang-format -i FILE` puts a file right.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
    echo "check-format.sh: clang-format is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
files=()
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format.sh: no tracked C++ files (the check needs a git checkout)" >&2
    exit 1
fi

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
if clang-format --dry-run -Werror "${files[@]}" 2>"$report"; then
    echo "format: all ${#files[@]} C++ files as clang-format lays them out"
    exit 0
fi
# The first differences, then every file that has one.
head -n 40 "$report" >&2
pattern='^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*'
mapfile -t unformatted < <(sed -n "s/$pattern/\\1/p" "$report" | sort -u)
if [ ${#unformatted[@]} -eq 0 ]; then
    echo "format: clang-format could not check the files (see above)"
else
    echo "format: ${#unformatted[@]} of ${#files[@]} C++ files not as clang-format lays them" \
        "out: ${unformatted[*]}"
fi
exit 1
