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
# Database files are whole pages: their target takes inputs as large as its seeds.
case "$name" in
  dbfile) max_len=262144 ;;
  *) max_len=16384 ;;
esac
exec "$bin" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus/$name"
