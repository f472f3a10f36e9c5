#!/usr/bin/env bash
# The map as an editor: dragging a handle in a 50-rule file, in Chromium. Each pointer move
# rewrites the rule's line in the editor and redraws the shape's preview and its handles;
# the figure is the time of one move, style and layout included (one frame is 16 ms).
# Printed, never judged. RUNS (default 300) moves.
# Needs what the browser leg installs (tools/legs/web.sh): Chromium and the npm packages of tests/web.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ -d tests/web/node_modules/playwright-core ] || (cd tests/web && npm ci --no-audit --no-fund)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orvhost orvsim >/dev/null
exec node tools/bench/draw.js
