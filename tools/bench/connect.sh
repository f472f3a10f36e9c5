#!/usr/bin/env bash
# Measures a fresh 'connect 1 19200' against orvsim: wall-clock time and the CPU time
# orvhost used. The protocol floor is 2125 ms: a 110 ms drain read that finds nothing, then
# the 2010 ms identification read, which waits its whole deadline because the device's
# answer is shorter than the 200 bytes asked for, counted from when the 9 bytes of the
# request have left the line (4.7 ms at 19200). Everything above the floor is overhead;
# the CPU time shows whether the waits block or spin.
#   tools/bench/connect.sh [runs]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
. tools/lib/build.sh
install_build_needs tools/bench/connect.sh
configure release
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

work=$(mktemp -d)
sim_pid=
finish() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
./build/orvsim --instant >"$work/out" 2>"$work/err" </dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
slave=$(head -n 1 "$work/out")
[ -n "$slave" ] || { echo "orvsim did not start: $(cat "$work/err")" >&2; exit 1; }

echo "run  wall_ms  over_floor_ms  user_ms  sys_ms"
TIMEFORMAT='%3R %3U %3S'
for run in $(seq "$runs"); do
  times=$( { time ORVHOST_COM1="$slave" ./build/orvhost >"$work/host" 2>&1 <<<$'connect 1 19200\nexit' ; } 2>&1 )
  grep -q $'\aConnected at 19200' "$work/host" || { echo "run $run did not connect:"; cat "$work/host"; exit 1; }
  read -r wall user sys <<<"$times"
  awk -v r="$run" -v w="$wall" -v u="$user" -v s="$sys" \
    'BEGIN { printf "%3d  %7.0f  %13.0f  %7.0f  %6.0f\n", r, w*1000, w*1000-2125, u*1000, s*1000 }'
done
