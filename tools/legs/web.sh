#!/usr/bin/env bash
# The browser leg: the workbench page in Debian's Chromium, driven headless by playwright-core
# (pinned by tests/web/package-lock.json), against `orvhost --web` and orvsim. Installs
# Chromium, Node and the npm packages when they are missing, builds orvhost and orvsim, and
# runs tests/web/*.test.js with node's own test runner, one file at a time (each file starts
# its own orvsim, server and browser).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)

. tools/lib/build.sh
install_build_needs "tools/legs/web.sh"
install_missing "tools/legs/web.sh" chromium
# A Node.js from elsewhere (one that brings its own npm) serves as well as Debian's.
command -v node >/dev/null || install_missing "tools/legs/web.sh" nodejs
command -v npm >/dev/null || install_missing "tools/legs/web.sh" npm

echo "== web leg: npm packages (tests/web)"
if ! (cd tests/web && npm ls --depth=0 >/dev/null 2>&1); then
  (cd tests/web && npm ci --no-audit --no-fund)
fi

echo "== web leg: build (orvhost, orvsim)"
configure release
cmake --build build -j "$jobs" --target orvhost orvsim >/dev/null

echo "== web leg: browser tests"
cd tests/web
timeout 600 node --test --test-concurrency=1 --test-timeout=240000 ./*.test.js
