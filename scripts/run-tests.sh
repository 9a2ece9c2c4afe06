#!/usr/bin/env bash
# Runs every test program through CTest, then the browser tests when present.
set -euo pipefail
build=${1:-build}
jobs=${2:-$(nproc)}
# Tests never need a display or a sound device.
unset DISPLAY WAYLAND_DISPLAY || true
export SDL_AUDIODRIVER=dummy
# Every include runs in the allowed direction of dependencies.
python3 "$(dirname "$0")/check-includes.py"
ctest --test-dir "$build" --output-on-failure -j "$jobs" </dev/null
if [ -x scripts/run-browser-tests.sh ]; then
  bash scripts/run-browser-tests.sh "$build"
fi
