#!/usr/bin/env bash
# Runs each benchmark program; each prints its own timings and ratios.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
found=0
for b in "$build"/*_bench; do
  found=1
  echo "== $(basename "$b")"
  "$b" </dev/null
done
[ $found -eq 1 ] || echo "no benchmarks built"
