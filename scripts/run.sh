#!/usr/bin/env bash
# Sets up, builds and runs the main program: the database utility qeldesk when
# a display is available ($DISPLAY or $WAYLAND_DISPLAY set and qeldesk built),
# otherwise the printed tour qeldemo. Arguments go to the program started.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
if { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x build/release/desk/qeldesk ]; then
  exec build/release/desk/qeldesk "$@"
fi
exec build/release/tools/qeldemo "$@"
