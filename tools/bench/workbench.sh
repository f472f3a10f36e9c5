#!/usr/bin/env bash
# Workbench against console benchmark; figures are printed, never asserted (the server
# at rest and its live check: tools/bench/web.sh).
#
# (a) A download of the example files, and (b) a firmware update of a RECORDS-record image
#     (default 200), each through `orvhost --web` (its HTTP API, the server already running)
#     and through the console program fed the same commands, each against its own orvsim on
#     the paced line (line time kept, as on a real UART). The console's figure is its whole
#     process; the workbench's is from the first request to the end of the last operation.
# (c) The page and all its assets loading in Chromium on loopback (navigation timing).
#
# RUNS (default 5) runs each; median, min and max; ONLY=page measures the page load alone.
# Needs what the browser leg installs (tools/legs/web.sh): Chromium and the npm packages of tests/web.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && npm ci --no-audit --no-fund)
. tools/lib/build.sh
install_build_needs tools/bench/workbench.sh
configure release
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orvhost orvsim >/dev/null
exec node tools/bench/workbench.js
