#!/bin/sh
# Screenshots and figures of the map harness in headless Chromium:
#   tests/web/map-harness/shoot.sh OUTDIR [QUERY ...]
# e.g. shoot.sh shots fx=example fx=odd "fx=fifty&bench=1"
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1; shift
mkdir -p "$out"
for query in "$@"; do
  name=$(printf '%s' "$query" | tr -c 'A-Za-z0-9=\n' '_' | tr '=' '-')
  url="file://$here/index.html?$query"
  chromium --headless --no-sandbox --disable-gpu --allow-file-access-from-files --hide-scrollbars \
    --window-size=1140,760 --virtual-time-budget=20000 --screenshot="$out/$name.png" "$url" >/dev/null 2>&1
  chromium --headless --no-sandbox --disable-gpu --allow-file-access-from-files \
    --window-size=1140,760 --virtual-time-budget=20000 --dump-dom "$url" 2>/dev/null |
    sed -n '/<pre id="result">/,/<\/pre>/p' | sed 's/<[^>]*>//g' | sed "s/^/$name: /"
done
