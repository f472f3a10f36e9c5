#!/usr/bin/env bash
# What an operator waits for on a real line: orvhost against orvsim keeping line time (one
# 10-bit character per byte at the phase's rate, both ways), each figure beside its floor,
# the least the protocol allows on that line.
#
#   connect      fresh 'connect 1 R', the whole orvhost process. Floor: the 40-byte drain
#                read that finds the line quiet (40 x 10000/R ms, integer, + 100 + 10), the
#                9 bytes of the interrupt and the version request on the wire, then the
#                200-byte identification read, which runs to its deadline (200 x
#                10000/R ms + 2000 + 10) because the answer is shorter.
#   download     a configuration and 50 rules at 9600, from the "Connected" line to
#                "Disconnected". Floor: "download\n" on the wire, the 64-byte drain read
#                (64 + 10 + 10 ms), every packet's bytes and its answer byte on the wire
#                (1749 + 30 characters), and the 20 ms the close leaves the far end.
#   serialtest   1000 iterations at 57600: 63000 bytes out and 63000 echoes back, each a
#                round trip of two characters.
#   firmware     a 64 KiB image (4096 data records of 16 bytes) at 19200. Floor of the
#                record phase: each record line with its carriage return (44 characters)
#                and its answer byte, and the end-of-file record (13 characters); the fixed
#                part (drain reads at 9600, reset, loader handshake) is shown beside it.
#                Also the progress line's estimate to completion at 25, 50 and 75 % against
#                the time that really remained.
#
#   adapter      the download, 'serialtest 100' at 57600 and the firmware update above,
#                with orvsim standing in for a USB serial adapter whose latency timer is 0
#                (no adapter: the UART line of the sections above), 1 and 16 ms
#                (ORVHOST_BENCH_LATENCIES overrides the list). Each figure beside the
#                line's floor and beside the same exchange without the adapter. Not run
#                by default: at 16 ms the echo test and the update take minutes each.
#
# CPU is orvhost's (user + system) over its whole run. Nothing here is asserted.
#   tools/bench/line.sh [runs [section...]]   (default 3 runs of connect and download;
#                                             sections: connect download serialtest firmware,
#                                             and adapter, which runs once per latency)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
shift || true
sections=" ${*:-connect download serialtest firmware} "
latencies=${ORVHOST_BENCH_LATENCIES:-0 1 16}
want() { [[ "$sections" == *" $1 "* ]]; }
. tools/lib/build.sh
install_build_needs tools/bench/line.sh
configure release
cmake --build build -j 2 --target orvhost orvsim >/dev/null

. tools/bench/sim.sh

# Runs orvhost on the input file; every output piece (lines, and progress lines at their
# carriage returns) stamped as it arrives. Sets wall, cpu (ms).
run_host() {
  local t0 t1
  TIMEFORMAT='%3U %3S'
  t0=$EPOCHREALTIME
  { time ORVHOST_COM1=$slave build/orvhost <"$1" >"$work/raw" 2>&1; } 2>"$work/time" || true
  t1=$EPOCHREALTIME
  read -r u s <"$work/time"
  wall=$(echo "($t1 - $t0) * 1000" | bc -l)
  cpu=$(echo "($u + $s) * 1000" | bc -l)
}
stamped_host() {
  local t0 t1
  TIMEFORMAT='%3U %3S'
  t0=$EPOCHREALTIME
  # Only orvhost is timed for its CPU, not the stamping behind it.
  (time ORVHOST_COM1=$slave build/orvhost <"$1" 2>&1) 2>"$work/time" | stdbuf -o0 tr '\r' '\n' |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/stamped"
  t1=$EPOCHREALTIME
  read -r u s <"$work/time"
  wall=$(echo "($t1 - $t0) * 1000" | bc -l)
  cpu=$(echo "($u + $s) * 1000" | bc -l)
}
stamp_of() { grep -m1 -F -- "$1" "$work/stamped" | cut -d' ' -f1; }

if want connect; then
echo "== connect (whole process; $runs runs per rate)"
printf '%-6s %-4s %9s %9s %9s %8s\n' rate run wall_ms floor_ms over_ms cpu_ms
for rate in 9600 19200; do
  per_byte=$((10000 / rate))
  floor=$(echo "40 * $per_byte + 110 + 9 * 10000 / $rate + 200 * $per_byte + 2010" | bc -l)
  printf 'connect 1 %s\nexit\n' "$rate" >"$work/connect.in"
  for run in $(seq "$runs"); do
    start_sim
    run_host "$work/connect.in"
    stop_sim
    grep -q "Connected at $rate" "$work/raw" || { echo "connect at $rate failed" >&2; cat "$work/raw"; exit 1; }
    printf '%-6s %-4s %9.1f %9.1f %9.1f %8.0f\n' "$rate" "$run" "$wall" "$floor" "$(echo "$wall - $floor" | bc -l)" "$cpu"
  done
done

fi

if want download; then
echo "== download of a configuration and 50 rules at 9600 ($runs runs)"
printf 'call N0CALL\nssid 7\nposition 45:22:33, -103.00.\nbcomment Line benchmark\n' >"$work/b.cfg"
for i in $(seq 10 59); do echo "pass dst CALL$i"; done >"$work/b.rul"
printf 'configure %s\nrules %s\nconnect 1 9600\ndownload\nexit\n' "$work/b.cfg" "$work/b.rul" >"$work/download.in"
floor=$(echo "(9 + 1749 + 30) * 10000 / 9600 + 84 + 20" | bc -l)
printf '%-4s %9s %9s %9s %8s %8s\n' run cmd_ms floor_ms over_ms cpu_ms wall_ms
for run in $(seq "$runs"); do
  start_sim
  stamped_host "$work/download.in"
  stop_sim
  grep -q "Downloading Rules succeeded" "$work/stamped" || { echo "download failed" >&2; cat "$work/stamped"; exit 1; }
  t0=$(stamp_of "Connected at 9600")
  t1=$(stamp_of "Disconnected")
  cmd=$(echo "($t1 - $t0) * 1000" | bc -l)
  printf '%-4s %9.1f %9.1f %9.1f %8.0f %8.0f\n' "$run" "$cmd" "$floor" "$(echo "$cmd - $floor" | bc -l)" "$cpu" "$wall"
done

fi

if want serialtest; then
echo "== serial test, 1000 iterations at 57600"
printf 'connect 1 57600\nserialtest 1000\nexit\n' >"$work/echo.in"
start_sim
stamped_host "$work/echo.in"
stop_sim
grep -q "Serial test passed: wrote 63000" "$work/stamped" || { echo "serial test failed" >&2; exit 1; }
t0=$(stamp_of "Connected at 57600")
t1=$(stamp_of "Serial test passed")
cmd=$(echo "($t1 - $t0) * 1000" | bc -l)
floor=$(echo "11 * 10000 / 57600 + 40 * 10000 / 57600 + 63000 * 2 * 10000 / 57600" | bc -l)
printf 'echo test: %.0f ms, floor %.0f ms (%.1f %% over); orvhost CPU %.0f ms of %.0f ms wall\n' \
  "$cmd" "$floor" "$(echo "($cmd - $floor) * 100 / $floor" | bc -l)" "$cpu" "$wall"

fi

if want firmware; then
echo "== firmware update of a 64 KiB image at 19200"
hex_image 4096 31 7 >"$work/image.hex"
printf 'firmware 1 %s\ny\n\nexit\n' "$work/image.hex" >"$work/fw.in"
start_sim --image "$work/stored.hex"
stamped_host "$work/fw.in"
stop_sim
grep -q "Firmware update succeeded" "$work/stamped" || { echo "update failed" >&2; tail -5 "$work/stamped"; exit 1; }
cmp -s "$work/image.hex" "$work/stored.hex" && stored="equal to the file" || stored="DIFFERENT from the file"
t_loader=$(stamp_of "Connected at 19200")
t_last=$(grep -F "100.0%" "$work/stamped" | head -n 1 | cut -d' ' -f1)
t_end=$(stamp_of "Disconnected")
records=$(echo "($t_last - $t_loader) * 1000" | bc -l)
floor=$(echo "(4096 * 45 + 13) * 10000 / 19200" | bc -l)
printf 'whole update: %.0f ms (orvhost CPU %.0f ms, %.2f %% of wall); the device stored an image %s\n' \
  "$wall" "$cpu" "$(echo "$cpu * 100 / $wall" | bc -l)" "$stored"
printf 'record phase (loader connected to 100 %%): %.0f ms, floor %.0f ms (%.2f %% over)\n' \
  "$records" "$floor" "$(echo "($records - $floor) * 100 / $floor" | bc -l)"
printf 'fixed part (start to loader connected, 100 %% to Disconnected): %.0f ms\n' \
  "$(echo "$wall - $records" | bc -l)"
echo "progress estimate: shown TTC against the time that really remained to 100 %"
for pct in 25 50 75; do
  line=$(awk -v p="$pct" '$0 ~ /TTC/ { for (i = 1; i <= NF; i++) if ($i ~ /%$/) { v = $i; sub(/%/, "", v); if (v + 0 >= p) { print; exit } } }' "$work/stamped")
  t=$(echo "$line" | cut -d' ' -f1)
  ttc=$(echo "$line" | sed -n 's/.*TTC *\([0-9]*\)s.*/\1/p')
  real=$(echo "$t_last - $t" | bc -l)
  printf '  at %s %%: estimate %s s, real %.1f s, error %+.1f %%\n' "$pct" "$ttc" "$real" \
    "$(echo "($ttc - $real) * 100 / $real" | bc -l)"
done
fi

if want adapter; then
echo "== through a USB serial adapter: orvsim --adapter-latency MS (0: no adapter)"
printf 'call N0CALL\nssid 7\nposition 45:22:33, -103.00.\nbcomment Line benchmark\n' >"$work/b.cfg"
for i in $(seq 10 59); do echo "pass dst CALL$i"; done >"$work/b.rul"
printf 'configure %s\nrules %s\nconnect 1 9600\ndownload\nexit\n' "$work/b.cfg" "$work/b.rul" >"$work/download.in"
printf 'connect 1 57600\nserialtest 100\nexit\n' >"$work/echo100.in"
hex_image 4096 31 7 >"$work/image.hex"
printf 'firmware 1 %s\ny\n\nexit\n' "$work/image.hex" >"$work/fw.in"
floor_download=$(echo "(9 + 1749 + 30) * 10000 / 9600 + 84 + 20" | bc -l)
# The echo test's floor as above, and the read of its start answer, which runs to its
# deadline (1024 x 0 + 1000 + 10 ms at 57600): for 100 iterations that second is no
# longer lost in the noise.
floor_echo=$(echo "11 * 10000 / 57600 + 40 * 10000 / 57600 + 6300 * 2 * 10000 / 57600 + 1010" | bc -l)
floor_records=$(echo "(4096 * 45 + 13) * 10000 / 19200" | bc -l)
declare -A uart
row() {  # exchange latency measured floor
  local vs=""
  [ "$2" = 0 ] && uart[$1]=$3
  [ -n "${uart[$1]:-}" ] && vs=$(printf '%+.1f %%' "$(echo "($3 - ${uart[$1]}) * 100 / ${uart[$1]}" | bc -l)")
  printf '%-28s %4s %10.0f %10.0f %8.1f %% %10s\n' "$1" "$2" "$3" "$4" "$(echo "($3 - $4) * 100 / $4" | bc -l)" "$vs"
}
printf '%-28s %4s %10s %10s %10s %10s\n' exchange ms took_ms floor_ms over_floor vs_no_adapter
for latency in $latencies; do
  start_sim --adapter-latency "$latency"
  stamped_host "$work/download.in"
  stop_sim
  grep -q "Downloading Rules succeeded" "$work/stamped" || { echo "download failed at $latency ms" >&2; exit 1; }
  row "download, 50 rules, 9600" "$latency" \
    "$(echo "($(stamp_of Disconnected) - $(stamp_of "Connected at 9600")) * 1000" | bc -l)" "$floor_download"

  start_sim --adapter-latency "$latency"
  stamped_host "$work/echo100.in"
  stop_sim
  grep -q "Serial test passed: wrote 6300" "$work/stamped" || { echo "serial test failed at $latency ms" >&2; exit 1; }
  row "serialtest 100, 57600" "$latency" \
    "$(echo "($(stamp_of "Serial test passed") - $(stamp_of "Connected at 57600")) * 1000" | bc -l)" "$floor_echo"

  start_sim --adapter-latency "$latency" --image "$work/stored.hex"
  stamped_host "$work/fw.in"
  stop_sim
  grep -q "Firmware update succeeded" "$work/stamped" || { echo "update failed at $latency ms" >&2; exit 1; }
  t_last=$(grep -F "100.0%" "$work/stamped" | head -n 1 | cut -d' ' -f1)
  row "update 64 KiB, record phase" "$latency" \
    "$(echo "($t_last - $(stamp_of "Connected at 19200")) * 1000" | bc -l)" "$floor_records"
  # A record line whose answer comes after orvhost's 100 ms wait is sent again, and the
  # loader, which had taken it, stores it twice. From then on each answer orvhost reads is
  # the one to the line before: the exchanges are no longer one at a time, and the record
  # phase is no longer a figure for stop-and-wait.
  late=$(grep -c "timed out on Line" "$work/stamped" || true)
  if cmp -s "$work/image.hex" "$work/stored.hex"; then
    stored="equal to the file"
  elif cmp -s "$work/image.hex" <(uniq "$work/stored.hex"); then
    stored="equal to the file but for $(($(wc -l <"$work/stored.hex") - $(wc -l <"$work/image.hex"))) line(s) stored twice"
  else
    stored="DIFFERENT from the file"
  fi
  printf '%-28s %4s %10.0f   %s late answer(s); the device stored an image %s\n' "update 64 KiB, whole" \
    "$latency" "$wall" "$late" "$stored"
done
fi
