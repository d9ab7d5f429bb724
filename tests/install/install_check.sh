#!/usr/bin/env bash
# Installs the build into a fresh prefix, as `cmake --install` does for a user, and checks one
# thing that a user of the package relies on:
#   layout        the files under the prefix, the installed program and its manual page
#   find_package  a small project finds drel::drel with find_package(drel) and runs
#   pkg_config    a small program compiled with `pkg-config --cflags --libs drel` runs
# Usage: install_check.sh <check> <build dir> <source dir> <libdir> <C++ compiler> [flags]
# The flags (the sanitizers of the build, if any) go to the consumer's compiler too.
set -euo pipefail
check=$1 build=$2 source=$3 libdir=$4 cxx=$5 flags=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

case $check in
  layout)
    expected="bin/drel
include/drel/drel.h
$libdir/cmake/drel/drelConfig.cmake
$libdir/cmake/drel/drelConfigVersion.cmake
$libdir/cmake/drel/drelTargets-*.cmake
$libdir/cmake/drel/drelTargets.cmake
$libdir/libdrel.a
$libdir/pkgconfig/drel.pc
share/man/man1/drel.1"
    got=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sed 's|drelTargets-[a-z]*\.cmake|drelTargets-*.cmake|' | sort)
    if [ "$got" != "$(sort <<<"$expected")" ]; then
      echo "installed files differ from the expected layout:"
      diff <(sort <<<"$expected") <(echo "$got") || true
      exit 1
    fi
    [ -x "$prefix/bin/drel" ] || { echo "bin/drel is not executable"; exit 1; }
    version=$("$prefix/bin/drel" --version)
    [ "$version" = "DREL 3.0  Bi-level Lossless Image Compressor" ] || {
      echo "installed drel --version: $version"; exit 1; }
    "$prefix/bin/drel" e - <"$source/samples/page.pbm" 2>/dev/null | "$prefix/bin/drel" d - 2>/dev/null |
      cmp - "$source/samples/page.pbm"
    if command -v man >/dev/null; then
      MANPATH=$prefix/share/man man -w drel | grep -qx "$prefix/share/man/man1/drel.1" || {
        echo "man does not find the installed page"; exit 1; }
    fi
    echo "layout: ok"
    ;;
  find_package)
    cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/consumer" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
    "$work/consumer/consumer"
    ;;
  pkg_config)
    pkgconf=$(command -v pkg-config || command -v pkgconf || true)
    if [ -z "$pkgconf" ]; then echo "SKIP: pkg-config is not installed"; exit 77; fi
    export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
    [ "$("$pkgconf" --modversion drel)" = 3.0 ] || { echo "pkg-config: wrong version"; exit 1; }
    # shellcheck disable=SC2046,SC2086
    "$cxx" -std=c++20 $flags -o "$work/consumer" "$source/tests/install/consumer/consumer.cpp" \
      $("$pkgconf" --cflags --libs drel)
    "$work/consumer"
    ;;
  *)
    echo "unknown check: $check"; exit 2 ;;
esac
