#!/usr/bin/env bash
# Starts qeldesk under a virtual X display (Xvfb) on the example database and
# saves a picture of its window.
# Usage: scripts/desk_screenshot.sh [PNG]   (default: build/qeldesk.png)
# Installs the Debian packages it needs (xvfb, qt6-base-dev, ...) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
png="$(realpath -m "${1:-build/qeldesk.png}")"
scripts/setup.sh release
if ! command -v xvfb-run >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends xvfb xauth
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
build/release/desk/qeldesk --make-example "$work/example.qel"
xvfb-run -a -s "-screen 0 1024x768x24" \
  build/release/desk/qeldesk --open-table Customers --screenshot "$png" "$work/example.qel"
echo "saved $png"
