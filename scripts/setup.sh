#!/usr/bin/env bash
# Installs the Debian packages the project needs when any is missing, then
# configures and builds one preset (default: release).
# Usage: scripts/setup.sh [release|debug|clang]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libsqlite3-dev ccache)
if [ "$preset" = clang ]; then packages+=(clang); fi

# Packages of the Qt widgets library (qelgui) and of its screenshots under a
# virtual display. They are optional: when they cannot be installed the engine,
# the tools and their tests still build (CMake reports that qelgui is skipped).
gui_packages=(qt6-base-dev xvfb)

missing_of() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
updated=no
apt_install() {
  if [ "$updated" = no ]; then
    $SUDO apt-get update -qq
    updated=yes
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "$@"
}

mapfile -t missing < <(missing_of "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt_install "${missing[@]}"
fi
mapfile -t missing < <(missing_of "${gui_packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if ! apt_install "${missing[@]}"; then
    echo "setup: could not install ${missing[*]}; building without the Qt widgets library" >&2
  fi
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
