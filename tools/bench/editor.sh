#!/usr/bin/env bash
# The workbench editor's cost per key in headless Chromium, for a 180 KB and a 1 MiB file
# (SIZES, in bytes, comma-separated; KEYS keys at each of three places). Figures are printed,
# never asserted. Needs what the browser leg installs (tools/legs/web.sh): Chromium and the npm
# packages of tests/web.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && npm ci --no-audit --no-fund)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orvhost orvsim >/dev/null
exec node tools/bench/editor.js
