#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine: the ECL runtime with its
# headers, the C++ toolchain and clang-format if they are missing; what building and checking
# the Debian package and the manual page take; and the Dask scheduler the cluster route runs
# on. With --bench, also what the benchmarks use.
set -euo pipefail

# strace injects the I/O faults of the end-to-end tests; clang-format checks the layout of the
# C++ sources.
packages=(ecl cmake g++ make libgtest-dev python3 strace clang-format)
packages+=(dpkg-dev file chrpath lintian man-db)
# python3-cryptography makes the credentials of the cluster route's local cluster.
packages+=(python3-cryptography)
packages+=(python3-distributed python3-dask)
# The cluster route reads URLs of the fsspec family; its tests serve inputs with nginx and
# make hosts of network namespaces, cut off by nftables and delayed by vde's wirefilter.
packages+=(python3-fsspec iproute2 util-linux nginx-light nftables vde-switch vde-wirefilter)
for arg in "$@"; do
    case "$arg" in
        --bench) packages+=(gnuplot-nox python3 time rust-coreutils busybox python3-pandas) ;;
        --fuzz) packages+=(clang libclang-rt-14-dev) ;;
        *) echo "install-deps.sh: unknown option '$arg'" >&2; exit 2 ;;
    esac
done

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
