#!/usr/bin/env bash
# Sets up, builds and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release
exec build/release/tools/qeldemo "$@"
