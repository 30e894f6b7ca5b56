#!/usr/bin/env bash
# An install into a prefix of one's own writes nothing outside it, and an install that may not
# register with ECL stops before it has installed anything:
#   - root, default choice: ECL's SYS: directory is left as it was, the manifest stays inside;
#   - nobody, default choice: succeeds, the installed command works, man finds its page, and
#     no file anywhere outside the prefix was made by nobody during the run;
#   - nobody, registration asked for (TREE01_ECL_REGISTER=ON at install time): fails, naming
#     the way out, with the prefix still empty and no link of it left in SYS:;
#   - root, staged, registration asked for where only the first of the two links can be
#     made: fails with neither link in SYS: and nothing installed.
#
#   prefix_test.sh CMAKE BUILD_DIR MODULE_DIR REGISTER
#
# MODULE_DIR and REGISTER are the configured TREE01_ECL_MODULE_DIR and TREE01_ECL_REGISTER.
# Needs root, to install as nobody, and a build that does not always register (exit 77,
# skipped, otherwise).
set -euo pipefail
# What runs here is CMake and a shell; a sanitizer runtime preloaded into the test run would
# only find CMake's faults (it hangs on exit after an error under one).
unset LD_PRELOAD

cmake=$1 build_dir=$(cd "$2" && pwd) module_dir=$3 register=$4
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "skipped: installing as another user needs root and setpriv"
    exit 77
fi
if [ "$register" = ON ]; then
    echo "skipped: the build is configured to register with ECL whatever the prefix"
    exit 77
fi
# Shared with every test that installs into ECL's own directory.
exec 9>"/tmp/tree01-ecl-system.lock"
flock -w 900 9
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$work/home" "$@"; }

work=$(mktemp -d)
chmod 755 "$work"
manifest=$build_dir/install_manifest.txt
touch "$manifest"
manifest_owner=$(stat -c %u:%g "$manifest")
trap 'chown "$manifest_owner" "$manifest"; rm -rf "$work"' EXIT
if ! as_nobody test -r "$build_dir/cmake_install.cmake"; then
    echo "skipped: nobody cannot read the build tree $build_dir"
    exit 77
fi

status=0
fail() {
    echo "FAIL: $*"
    status=1
}
listing() { ls -A "$module_dir" 2>/dev/null || true; }
sys_before=$(listing)
# The install writes its manifest into the build tree, which a user installing from a tree of
# their own may write.
chown nobody "$manifest"
mkdir "$work/home" "$work/user" "$work/asked"
chown nobody "$work/home" "$work/user" "$work/asked"

manifest_inside() {
    local prefix=$1 entry
    while IFS= read -r entry; do
        [[ $entry == "$prefix"/* ]] || fail "the manifest lists '$entry', outside $prefix"
    done <"$manifest"
}

echo "== root, default choice"
"$cmake" --install "$build_dir" --prefix "$work/root" >"$work/root.log" 2>&1 ||
    { cat "$work/root.log"; fail "the install as root failed"; }
manifest_inside "$work/root"
[ "$(listing)" = "$sys_before" ] || fail "the install as root changed $module_dir"

echo "== nobody, default choice"
marker=$work/marker
touch "$marker"
if as_nobody "$cmake" --install "$build_dir" --prefix "$work/user" >"$work/user.log" 2>&1; then
    manifest_inside "$work/user"
    sorted=$(printf 'b\na\nb\n' | as_nobody "$work/user/bin/tree01-sort" | tr '\n' ' ')
    [ "$sorted" = "a b " ] || fail "the command installed by nobody wrote '$sorted'"
    # man finds the pages of a prefix whose bin/ is on PATH.
    page=$(PATH="$work/user/bin:$PATH" as_nobody man -w tree01-sort 2>&1 || true)
    [ "$page" = "$work/user/share/man/man1/tree01-sort.1.gz" ] || fail "man -w tree01-sort says '$page'"
else
    cat "$work/user.log"
    fail "the install as nobody failed"
fi

echo "== nobody, registration asked for"
if as_nobody "$cmake" -DTREE01_ECL_REGISTER=ON -DCMAKE_INSTALL_PREFIX="$work/asked" \
    -P "$build_dir/cmake_install.cmake" >"$work/asked.log" 2>&1; then
    fail "the install went on without the links into $module_dir"
else
    tr -s '\n ' '  ' <"$work/asked.log" | grep -q "cannot register with ECL.*-DTREE01_ECL_REGISTER=OFF" ||
        { cat "$work/asked.log"; fail "the refused install does not say how to install without the links"; }
fi
left=$(find "$work/asked" -mindepth 1)
[ -z "$left" ] || fail "the refused install left files behind: $left"

echo "== root, staged, the second link refused"
# A directory where the second link goes: the first must not stay without it.
staged_sys=$work/stage$module_dir
mkdir -p "$staged_sys/tree01.asd.new/x"
if DESTDIR=$work/stage "$cmake" -DTREE01_ECL_REGISTER=ON -DCMAKE_INSTALL_PREFIX="$work/half" \
    -P "$build_dir/cmake_install.cmake" >"$work/half.log" 2>&1; then
    fail "the install went on without the second link"
fi
[ -z "$(ls -A "$staged_sys" | grep -v -x tree01.asd.new)" ] ||
    fail "the refused install left in SYS: $(ls -A "$staged_sys")"
[ ! -e "$work/stage$work/half" ] || fail "the refused install installed files under its prefix"

echo "== nothing outside the prefixes"
[ "$(listing)" = "$sys_before" ] || fail "$module_dir changed"
# Everything nobody could have made during the run, on every file system, but for the prefix
# it was given, the refused install's (checked above), the manifest and the kernel's own trees.
outside=$(find / \( -path /proc -o -path /sys -o -path "$work/user" -o -path "$work/asked" -o -path "$manifest" \) -prune -o \
    -user nobody -newer "$marker" -print 2>/dev/null || true)
[ -z "$outside" ] || fail "nobody's install wrote outside its prefix: $outside"

exit $status
