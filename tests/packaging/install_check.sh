#!/usr/bin/env bash
# Installs the built engine into a scratch prefix and checks the installed
# public API:
#   - every installed header compiles alone (a translation unit including
#     just it), and includes only installed headers;
#   - the number of symbols the shared library exports is reported;
#   - a small application (app.cpp: it includes only qelengine.h) builds
#     against the prefix twice, with pkg-config and with find_package, and
#     both builds run.
# Usage: install_check.sh <build-dir> <source-dir>
set -euo pipefail
build="$1"
src="$2"
work=$(mktemp -d /tmp/qelinstall.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null

cp "$src/tests/packaging/app.cpp" "$work/app.cpp"

inc="$work/prefix/include/qelengine"
[ -f "$inc/qelengine.h" ] || { echo "qelengine.h is not installed"; exit 1; }
# A header that includes a project header which was not installed would
# compile here only by reaching into the source tree: no -I to it is given.
# check_header <header>: prints what is wrong with one installed header and
# fails when anything is. The headers are checked in parallel (one job per
# processor).
check_header() {
  local hdr=$1 rel=${1#"$inc"/} tu ok=0
  tu=$(mktemp --suffix=.cpp "$work/one.XXXXXX")
  printf '#include "%s"\n' "$rel" >"$tu"
  if ! c++ -std=c++20 -fsyntax-only -Wall -Wextra -I"$inc" "$tu" 2>"$tu.err"; then
    echo "installed header does not compile alone: $rel"
    head -5 "$tu.err"
    ok=1
  fi
  # Every quoted include names an installed header (relative to the include
  # root or to the including header's folder).
  while IFS= read -r dep; do
    if [ ! -f "$inc/$dep" ] && [ ! -f "$(dirname "$hdr")/$dep" ]; then
      echo "installed header $rel includes $dep, which is not installed"
      ok=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$hdr")
  return $ok
}
export -f check_header
export inc work
status=0
find "$inc" -name '*.h' -print0 | sort -z | xargs -0 -n1 -P"$(nproc)" bash -c 'check_header "$1"' _ || status=1
[ "$status" -eq 0 ] || exit 1
echo "installed headers: $(find "$inc" -name '*.h' | wc -l), each compiles alone"

so=$(ls "$work"/prefix/lib*/libqelengine.so | head -1)
echo "exported symbols (nm -D --defined-only): $(nm -D --defined-only "$so" | wc -l)"

# Every exception class of the installed headers exports its type information.
# The application's catch by type alone does not show this: these classes have
# only inline members, so the application carries its own copy of the type
# information and the C++ runtime matches the copies by name. An unmarked class
# still breaks where the copies must be one (a class given an out-of-line
# virtual member, a runtime that compares by address), so the export is
# checked here. A class is an exception class when it is named Exception or
# E<Capital>... (the engine's naming) and derives from another class.
exports=$(nm -DC --defined-only "$so")
exceptions=$(find "$inc" -name '*.h' -exec sed -n \
  's/^[[:space:]]*class[[:space:]]\+\(QEL_API[[:space:]]\+\)\?\(Exception\|E[A-Z][A-Za-z0-9_]*\)[[:space:]]*\(final[[:space:]]*\)\?:.*/\2/p' {} + | sort -u)
[ -n "$exceptions" ] || { echo "no exception class found in the installed headers"; exit 1; }
for cls in $exceptions; do
  if ! grep -q "typeinfo for qel::$cls\$" <<<"$exports"; then
    echo "the shared library does not export the type information of $cls (QEL_API missing)"
    status=1
  fi
done
[ "$status" -eq 0 ] || exit 1
echo "exception classes exporting their type information: $(wc -w <<<"$exceptions")"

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
