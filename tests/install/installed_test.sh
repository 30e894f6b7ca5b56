#!/usr/bin/env bash
# Installs a build under a temporary staging root (DESTDIR) and checks there, each time in a
# fresh runtime, the ways a Lisp user loads the installed module: REQUIRE through ECL's SYS:
# directory, ASDF through the link in SYS: and through the one under share/, and loading
# the installed fasl directly, which still sorts standard input.
#
#   installed_test.sh CMAKE BUILD_DIR ECL MODULE_DIR REGISTER
#
# MODULE_DIR and REGISTER are the configured TREE01_ECL_MODULE_DIR and TREE01_ECL_REGISTER.
# Unless the build never registers with ECL, the install goes to the prefix /usr (staged),
# where it does by default. Nothing is written outside the temporary directory: the staged
# SYS: directory holds the install's links plus links to the runtime's own files, and ECLDIR
# points the runtime at it.
set -euo pipefail

cmake=$1 build_dir=$2 ecl=$3 module_dir=$4 register=$5
checks="$(cd "$(dirname "$0")" && pwd)/installed_test.lisp"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -z "$module_dir" ] || [ "$register" = OFF ]; then
    module_dir=""
    prefix=$work/prefix
else
    prefix=/usr
fi
stage=$work/stage
DESTDIR=$stage "$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log"; exit 1; }
installed=$stage$prefix

status=0
# The manifest names each file and link as it is on the target system, without the staging
# root, as CMake records the files it copies: `xargs rm` there uninstalls all of them.
while IFS= read -r entry; do
    if [[ $entry == "$stage"* ]] || { [ ! -e "$stage$entry" ] && [ ! -L "$stage$entry" ]; }; then
        echo "FAIL: the install manifest lists '$entry', not a path on the target system"
        status=1
    fi
done <"$build_dir/install_manifest.txt"

# A fresh runtime with no configuration of the user's: the home directory is the work
# directory, and standard input holds two lines that loading as a library must leave unread.
route() {
    local name=$1
    shift
    echo "== $name"
    printf 'b\na\n' | env -u CL_SOURCE_REGISTRY -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS \
        -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME HOME="$work" \
        TREE01_ROUTE="$name" TREE01_INSTALLED="$installed" "$@" \
        "$ecl" --norc --shell "$checks" || status=1
}

if [ -n "$module_dir" ]; then
    sys=$stage$module_dir
    real_sys=$("$ecl" --norc --eval \
        '(progn (princ (namestring (translate-logical-pathname "SYS:"))) (ext:quit 0))' </dev/null)
    for file in "$real_sys"*; do
        [ -e "$sys/$(basename "$file")" ] || ln -s "$file" "$sys/"
    done
    route require ECLDIR="$sys/"
    route asdf ECLDIR="$sys/"
else
    echo "== require, asdf: skipped, the build does not link into SYS:"
fi
route asdf-require XDG_DATA_DIRS="$installed/share"

echo "== direct load of the installed fasl"
fasl=$(find "$installed" -name tree01.fas)
sorted=$(printf 'b\na\nb\n' | HOME="$work" "$ecl" --norc --shell "$fasl")
if [ "$sorted" != "$(printf 'a\nb')" ]; then
    echo "FAIL: loading the installed fasl wrote '$sorted', expected a and b"
    status=1
fi
exit $status
