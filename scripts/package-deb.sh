#!/usr/bin/env bash
# Builds the Debian package tree01_VERSION_ARCH.deb from this source tree and prints its path
# as the last line. BUILD_DIR (default build-deb) is configured for the prefix /usr, which
# also registers the Lisp library with the system's ECL; the tests and benchmarks are left
# out of it. JOBS sets the build's parallelism (default: the number of cores).
#
#   bash scripts/package-deb.sh [BUILD_DIR]
#   apt-get install ./BUILD_DIR/tree01_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-deb}
# A build directory of its own: reconfiguring one made for something else would change it.
if [ -f "$build_dir/CMakeCache.txt" ] &&
    ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build_dir/CMakeCache.txt"; then
    echo "package-deb.sh: $build_dir is configured for another prefix; give the package a build directory of its own" >&2
    exit 1
fi
# Debian's hardening flags, as its own packages are built with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DTREE01_BUILD_TESTS=OFF -DTREE01_BUILD_BENCH=OFF -DTREE01_ECL_REGISTER=AUTO \
    -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
if [ ! -f "$build_dir/CPackConfig.cmake" ]; then
    echo "package-deb.sh: no package configuration in $build_dir: ECL's library must come from a Debian package" >&2
    exit 1
fi
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" >/dev/null
# Only this build's package: an older one left beside it would be taken for it.
rm -f "$build_dir"/tree01_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
package=$(find "$(cd "$build_dir" && pwd)" -maxdepth 1 -name 'tree01_*.deb')
if [ "$(printf '%s\n' "$package" | wc -l)" -ne 1 ] || [ -z "$package" ]; then
    echo "package-deb.sh: cpack wrote no single tree01_*.deb in $build_dir" >&2
    exit 1
fi
echo "$package"
