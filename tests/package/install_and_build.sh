#!/usr/bin/env bash
# Installs the built tree into a fresh prefix, checks what landed there, then builds the consumer
# against it twice, through the CMake package and through pkg-config, and runs both programs.
# Only installs: the library must already be built.
#   install_and_build.sh BUILD_DIR CONSUMER_DIR WORK_DIR LIBDIR C_COMPILER "C_FLAGS"
set -euo pipefail
build="$1" consumer="$2" work="$3" libdir="$4" cc="$5" flags="$6"

rm -rf "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
[ -f "$prefix/include/kest/communication.h" ] || fail "no public header"
library="$(readlink -f "$prefix/$libdir/libKest.Communication.so")"
[ -f "$library" ] || fail "no libKest.Communication.so link to the library"
soname="$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ -n "$soname" ] || fail "the library has no soname"
[ "$(readlink -f "$prefix/$libdir/$soname")" = "$library" ] || fail "no $soname link to the library"
[ -f "$prefix/$libdir/cmake/KestCommunication/KestCommunicationConfig.cmake" ] || fail "no CMake package"

echo "== through the CMake package"
cmake -S "$consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/kest_consumer"

echo "== through pkg-config"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086  # the flags are word lists
"$cc" -std=c11 $flags "$consumer/main.c" $(pkg-config --cflags --libs kest-communication) -o "$work/pc-consumer"
LD_LIBRARY_PATH="$prefix/$libdir" "$work/pc-consumer"
