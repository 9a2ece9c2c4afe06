#!/usr/bin/env bash
# Browser tests of the WiFi Drive page: Debian's headless Chromium driven by
# playwright-core (from npm) against build/webdrive_test_server on 127.0.0.1.
# The last line is "N passed, N failed".
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."

fail() {
  echo "browser tests: $1"
  echo "0 passed, 1 failed"
  exit 1
}

server="$build/webdrive_test_server"
[ -x "$server" ] || fail "$server is not built"
command -v node >/dev/null || fail "node is missing"
[ -x "${SB_CHROMIUM:-/usr/bin/chromium}" ] || fail "chromium is missing (scripts/install-deps.sh installs it)"
if [ ! -d node_modules/playwright-core ]; then
  npm ci --no-audit --no-fund --loglevel=error </dev/null || fail "npm ci failed"
fi
# Chromium needs no display in headless mode.
unset DISPLAY WAYLAND_DISPLAY || true
node tests/browser/webdrive.mjs "$server" </dev/null
