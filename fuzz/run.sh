#!/usr/bin/env bash
# Runs one libFuzzer target for a given time. Usage: fuzz/run.sh <target> <seconds>
# REQUIRES: the build of docs/fuzzing.md in build/fuzz.
set -euo pipefail
name=${1:?target name}
seconds=${2:?seconds}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/fuzz/fuzz/qel_fuzz_$name"
[[ -x "$bin" ]] || { echo "build the fuzz targets first (docs/fuzzing.md)" >&2; exit 1; }
work="$root/build/fuzz/work/$name"
artifacts="$root/build/fuzz/artifacts/$name"
mkdir -p "$work" "$artifacts"
exec "$bin" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$name"
