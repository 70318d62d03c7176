#!/usr/bin/env bash
# Installs the built engine into a scratch prefix and builds a small
# application (app.cpp: it includes only qelengine.h) against it twice: with
# pkg-config, and with find_package, and runs both builds.
# Usage: install_check.sh <build-dir> <source-dir>
set -euo pipefail
build="$1"
src="$2"
work=$(mktemp -d /tmp/qelinstall.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null

cp "$src/tests/packaging/app.cpp" "$work/app.cpp"

libdir=$(ls -d "$work/prefix"/lib*/pkgconfig | head -1)
export PKG_CONFIG_PATH="$libdir"
# shellcheck disable=SC2046
c++ -std=c++20 "$work/app.cpp" -o "$work/app" $(pkg-config --cflags --libs qelengine)
LD_LIBRARY_PATH=$(dirname "$libdir") "$work/app" "$work/pc.qel"

mkdir -p "$work/cm"
cat >"$work/cm/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.22)
project(app CXX)
find_package(qelengine REQUIRED)
add_executable(app ../app.cpp)
target_compile_features(app PRIVATE cxx_std_20)
target_link_libraries(app PRIVATE qel::qelengine)
CM
cmake -S "$work/cm" -B "$work/cm/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cm/build" >/dev/null
LD_LIBRARY_PATH=$(dirname "$libdir") "$work/cm/build/app" "$work/cm.qel"
echo "install check passed"
