#!/usr/bin/env bash
# The workbench server at rest and under the live check: resident memory of the server and
# of its session child when idle, the CPU both use while idle for 10 s with an event stream
# open (waiting must cost none), and the time the server takes to answer /api/check of a
# 50-rule Rules file (from the request sent to the whole answer received, on loopback;
# median and worst of the runs); then, under load (tools/bench/web_load.py), its memory with
# 60 event streams that do not read during a serial test of LOAD_COUNT iterations (default
# 20000, orvsim moving bytes at once), the answer time of /api/state during and after that
# test, its memory with eight stalled uploads of 60 MiB, and the size of the live check's
# answer for 2 MiB of faulty lines. Needs curl and python3. ONLY=load runs the load alone.
#   tools/bench/web.sh [runs]   (default 200)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-200}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target orvhost >/dev/null
source tools/bench/sim.sh

start_sim --instant
ORVHOST_COM1=$slave ./build/orvhost --web --web-port 0 --web-dir "$work" >"$work/web.out" 2>"$work/web.err" </dev/null &
web_pid=$!
trap 'kill "$web_pid" 2>/dev/null || true; wait "$web_pid" 2>/dev/null || true; bench_cleanup' EXIT
for _ in $(seq 100); do [ -s "$work/web.out" ] && break; sleep 0.05; done
url=$(sed -n 's/^orvhost workbench: //p' "$work/web.out")
base=${url%%/\?*}
curl -s -c "$work/jar" "$url" >/dev/null
sleep 1
child_pid=$(pgrep -P "$web_pid" | head -n 1)

rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
cookie=$(awk '$6 ~ /^orvhost_session_/ {print $6 "=" $7}' "$work/jar")
if [ "${ONLY:-}" = load ]; then
  python3 tools/bench/web_load.py "$base" "$cookie" "$web_pid" "${LOAD_COUNT:-20000}"
  exit 0
fi
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
echo "idle resident memory: server $(rss "$web_pid") KiB, session child $(rss "$child_pid") KiB"

curl -s -N -b "$work/jar" "$base/api/events" >/dev/null &
stream_pid=$!
sleep 1
s0=$(ticks "$web_pid"); c0=$(ticks "$child_pid")
sleep 10
s1=$(ticks "$web_pid"); c1=$(ticks "$child_pid")
kill "$stream_pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
echo "CPU while idle for 10 s with an event stream open: server $(( (s1 - s0) * 1000 / hz )) ms, child $(( (c1 - c0) * 1000 / hz )) ms"

# 50 rules of five kinds, as an operator would write them (the table's limit).
{
  for i in $(seq 0 9); do
    echo "pass destin N${i}CALL-$i"
    echo "drop source K${i}AB*"
    echo "pass circle $((i + 1)).5,45.$((10 + i)).,-122.$((20 + i))."
    echo "pass compass ne,4$i.00.,-12$i.00."
    echo "drop sector 1$i.00.,20$i.00.,1.5,2$i"
  done
} >"$work/rules.txt"
python3 -c 'import json,sys; print(json.dumps({"kind":"rules","name":"site.rul","text":open(sys.argv[1]).read()}))' \
  "$work/rules.txt" >"$work/body.json"
curl -s -b "$work/jar" -X POST --data-binary @"$work/body.json" "$base/api/check" | grep -q '"ok":true' ||
  { echo "the 50-rule file did not check" >&2; exit 1; }
for _ in $(seq "$runs"); do
  curl -s -o /dev/null -b "$work/jar" -X POST --data-binary @"$work/body.json" \
    -w '%{time_pretransfer} %{time_total}\n' "$base/api/check"
done | awk '{printf "%.3f\n", ($2 - $1) * 1000}' | sort -n >"$work/times"
echo "/api/check of 50 rules, request sent to answer received: median $(awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}' "$work/times") ms," \
  "worst $(tail -n 1 "$work/times") ms ($runs runs)"
echo "resident memory after the checks: server $(rss "$web_pid") KiB"
python3 tools/bench/web_load.py "$base" "$cookie" "$web_pid" "${LOAD_COUNT:-20000}"
