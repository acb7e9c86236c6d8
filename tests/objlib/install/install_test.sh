#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds a tiny program against the installed
# object library through its CMake package and through pkg-config, and runs both; the
# installed krve runs the image each one writes.
# Usage: install_test.sh BUILD_DIR CMAKE CXX PKG_CONFIG "FLAGS"
set -euo pipefail
build=$1 cmake=$2 cxx=$3 pkgconfig=$4 flags=$5
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log"

"$cmake" -S "$here/consumer" -B "$tmp/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/configure.log"
"$cmake" --build "$tmp/cmake" >"$tmp/build.log"

pcdir=$(dirname "$(find "$prefix" -name korvane.pc)")
read -r -a pcflags <<<"$(PKG_CONFIG_PATH=$pcdir "$pkgconfig" --cflags --libs korvane)"
read -r -a extra <<<"$flags"
"$cxx" -std=c++17 ${extra[@]+"${extra[@]}"} "$here/consumer/main.cpp" "${pcflags[@]}" \
    -o "$tmp/pkgconfig-consumer"

status=0
for program in "$tmp/cmake/consumer" "$tmp/pkgconfig-consumer"; do
    "$program" "$tmp/image.bin" "from the installed library"
    out=$("$prefix/bin/krve" -r 0 "$tmp/image.bin")
    if [ "$out" = "from the installed library" ]; then
        echo "ok: $(basename "$program")"
    else
        echo "FAIL: $(basename "$program"): krve printed '$out'"
        status=1
    fi
done
exit $status
