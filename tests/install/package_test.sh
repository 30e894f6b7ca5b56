#!/usr/bin/env bash
# The Debian package as a user meets it: built by scripts/package-deb.sh from the source tree,
# passed by lintian, installed with apt-get, then the command against `sort -u`, the library
# by a bare (require :tree01) and by ASDF in fresh runtimes, the manual page through man;
# removed again, nothing of it may be left, ECL's module directory included.
#
#   package_test.sh SOURCE_DIR ECL
#
# Installs into the system, so needs root (exit 77, skipped, otherwise). Runs of it on one
# machine take turns, and a tree01 package already installed is left alone: the test fails.
set -euo pipefail

source_dir=$(cd "$1" && pwd) ecl=$2
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit 77
fi
# Shared with every test that looks at ECL's own directory.
exec 9>"/tmp/tree01-ecl-system.lock"
flock -w 900 9

status=0
fail() {
    echo "FAIL: $*"
    status=1
}
if dpkg-query -W -f='${Status}' tree01 2>/dev/null | grep -q "ok installed"; then
    echo "FAIL: a tree01 package is installed already; this test installs and removes its own"
    exit 1
fi

work=$(mktemp -d)
installed_here=0
cleanup() {
    if [ $installed_here = 1 ]; then
        apt-get purge -y -qq -o DPkg::Lock::Timeout=300 tree01 >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== build"
package=$(JOBS=${JOBS:-4} bash "$source_dir/scripts/package-deb.sh" "$work/build" 2>"$work/build.log" |
    tail -n 1) || { cat "$work/build.log"; echo "FAIL: package-deb.sh failed"; exit 1; }
[[ $package == "$work/build/tree01_"*.deb && -f $package ]] ||
    { cat "$work/build.log"; echo "FAIL: package-deb.sh printed '$package' last"; exit 1; }

echo "== lintian"
# Warnings count as errors: one that must stay goes into a lintian override with its reason.
lintian --fail-on error,warning "$package" >"$work/lintian.log" 2>&1 ||
    fail "lintian reports errors or warnings"
grep -v "^running with root privileges" "$work/lintian.log" || true

# No file of the package may be there before it is installed: removing it would take that
# file away.
module_dir=$(realpath "$("$ecl" --norc --eval \
    '(progn (princ (namestring (translate-logical-pathname "SYS:"))) (ext:quit 0))' </dev/null)")
while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
        [ -d "$path" ] && [ ! -L "$path" ] || { echo "FAIL: $path is there before the install"; exit 1; }
    fi
done < <(dpkg-deb --fsys-tarfile "$package" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$')

echo "== install"
installed_here=1
apt-get install -y -qq -o DPkg::Lock::Timeout=300 "$package" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: apt-get install failed"; exit 1; }
dpkg-query -L tree01 >"$work/owned"

echo "== the command against sort -u"
printf 'b\r\nA\n\nb\r\n\377z\na\000x\nA\n' >"$work/one"
printf 'A\nlast without newline' >"$work/two"
[ "$(command -v tree01-sort)" = /usr/bin/tree01-sort ] ||
    fail "tree01-sort on PATH is '$(command -v tree01-sort)'"
cmp <(printf 'c\n' | tree01-sort "$work/one" - "$work/two") \
    <(printf 'c\n' | LC_ALL=C sort -u "$work/one" - "$work/two") ||
    fail "the installed tree01-sort differs from sort -u"

echo "== manual page"
[ "$(man -w tree01-sort 2>&1)" = /usr/share/man/man1/tree01-sort.1.gz ] ||
    fail "man -w tree01-sort says '$(man -w tree01-sort 2>&1)'"

# A fresh runtime with nothing of the user's: the checks of the installed library, against
# the package's prefix.
for route in require asdf; do
    echo "== (require :tree01), route $route"
    printf 'b\na\n' | env -u CL_SOURCE_REGISTRY -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS -u ECLDIR \
        HOME="$work" TREE01_ROUTE=$route TREE01_INSTALLED=/usr \
        "$ecl" --norc --shell "$source_dir/tests/install/installed_test.lisp" ||
        fail "the library installed by the package fails by the route $route"
done

echo "== remove"
apt-get purge -y -qq -o DPkg::Lock::Timeout=300 tree01 >"$work/remove.log" 2>&1 ||
    { cat "$work/remove.log"; fail "apt-get purge failed"; }
installed_here=0
if dpkg-query -W -f='${Status}' tree01 2>/dev/null | grep -q "installed"; then
    fail "tree01 is still installed"
fi
# What is left of what the package owned must be a directory of another package.
while IFS= read -r path; do
    [ "$path" = /. ] && continue
    if [ -L "$path" ] || [ -f "$path" ]; then
        fail "$path is left after the removal"
    elif [ -d "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
        fail "the directory $path is left after the removal"
    fi
done <"$work/owned"
left=$(find "$module_dir" -maxdepth 1 -name 'tree01*')
[ -z "$left" ] || fail "ECL's module directory still holds $left"
if man -w tree01-sort >/dev/null 2>&1; then
    fail "man still finds tree01-sort"
fi
if HOME="$work" "$ecl" --norc --eval '(handler-case (require :tree01) (error () (ext:quit 3)))' \
    --eval '(ext:quit 0)' </dev/null >/dev/null 2>&1; then
    fail "(require :tree01) still loads after the removal"
fi
exit $status
