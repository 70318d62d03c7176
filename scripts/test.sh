#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Exits non-zero when any test fails.
# Usage: scripts/test.sh [release|debug]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
scripts/setup.sh "$preset"
ctest --preset "$preset" -j"$(nproc)"
