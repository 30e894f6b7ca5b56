#!/usr/bin/env bash
# Checks what the built image shows the system: one exported symbol, init_fas_CODE, under its
# plain name; libecl and the C library as its only needed libraries, found through a run
# path; no C++ runtime; and no code run at load time before the runtime calls the entry.
set -euo pipefail
shopt -s extglob
image="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

exports=$(nm -D --defined-only "$image" | awk '{print $3}')
[ "$exports" = "init_fas_CODE" ] || fail "exported symbols are: $exports"

needed=$(readelf -d "$image" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
case "$needed" in
    "libc.so.6 libecl.so."+([0-9.])" ") ;;
    *) fail "needed libraries are: $needed" ;;
esac
readelf -d "$image" | grep -qE '\((RUNPATH|RPATH)\)' || fail "no run path"

# Symbols the C library provides (such as __cxa_finalize) are versioned GLIBC_*.
undefined=$(nm -D --undefined-only "$image" | awk '{print $2}' | grep -v '@GLIBC_' || true)
if echo "$undefined" | grep -qE '^_Z|__cxa_|_Unwind'; then
    fail "C++ runtime symbols needed: $(echo "$undefined" | grep -E '^_Z|__cxa_|_Unwind' | tr '\n' ' ')"
fi
if nm -C "$image" | grep -q '_GLOBAL__sub_I'; then
    fail "the image runs static constructors when it is opened"
fi

[ "$failures" -eq 0 ] && echo "image checks: 1 passed, 0 failed" || { echo "image checks: 0 passed, 1 failed"; exit 1; }
