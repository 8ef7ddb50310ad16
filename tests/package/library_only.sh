#!/usr/bin/env bash
# The library alone, configured, built and installed as the README does it on a machine without
# the test and benchmark packages: a clean build tree with KEST_BUILD_TESTS and
# KEST_BUILD_BENCHMARKS off, in which every one of those packages is made unfindable (find_package
# refuses each, and pkg-config sees Crypto++ alone), so that a configure that still looks for one
# fails. The installed tree is then checked and used as install_and_build.sh does.
#   library_only.sh SOURCE_DIR WORK_DIR LIBDIR C_COMPILER CXX_COMPILER
set -euo pipefail
source="$1" work="$2" libdir="$3" cc="$4" cxx="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

rm -rf "$work"
mkdir -p "$work/pkgconfig"
ln -s "$(pkg-config --variable=pcfiledir libcrypto++)/libcrypto++.pc" "$work/pkgconfig/"
export PKG_CONFIG_LIBDIR="$work/pkgconfig" PKG_CONFIG_PATH=

echo "== configuring the library alone"
cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" -DKEST_BUILD_TESTS=OFF -DKEST_BUILD_BENCHMARKS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; exit 1; }
echo "== building"
# A few jobs: the rest of the suite runs beside this test.
cmake --build "$work/build" -j 4 >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
"$here/install_and_build.sh" "$work/build" "$here/consumer" "$work/install" "$libdir" "$cc" ""
