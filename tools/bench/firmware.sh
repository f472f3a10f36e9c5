#!/usr/bin/env bash
# Firmware benchmarks; figures are printed, never asserted.
#
# (a) Verification of a 44 MiB, one-million-line Intel HEX file written by srec_cat:
#     orvhost's whole process (the firmware command verifies the file, then fails to open a
#     port that does not exist) against srec_info reading the same file. Best of several
#     runs, wall and CPU time, and the peak resident memory for the whole file and for an
#     eighth of it.
# (b) An update of a 4096-line image against orvsim: orvhost's time per record line
#     against the least a host can do over the same pseudo-terminal with the same orvsim
#     (tools/bench/loader_client.cpp), the difference being orvhost's own overhead.
# (c) An update of a 1024-line image against orvsim keeping line time at 19200: the record
#     phase (from the first record line's answer to the last, in orvhost's wire trace)
#     without a failure, and with five refused lines (--loader-answer, 0x12 once each),
#     what each failure costs and how much of it is the settling around the line sent
#     again. Five, not more: on a busy machine an answer may come late by itself, and ten
#     failed answers end the update. HOST=path runs another orvhost binary here (the same orvsim), so that two
#     builds can be set side by side.
#
# Needs: a Release build (made here, with loader_client), srecord (srec_cat, srec_info), GNU time.
#   RUNS=n (default 5) runs per figure; SECTIONS="a b c" (default all) picks the parts.
set -euo pipefail
trap 'echo "firmware.sh: failed at line $LINENO" >&2' ERR
cd "$(dirname "$0")/../.."
root=$PWD
runs=${RUNS:-5}
sections=" ${SECTIONS:-a b c} "
want() { [[ "$sections" == *" $1 "* ]]; }
host_binary=${HOST:-$root/build/orvhost}

for tool in srec_cat srec_info; do
  command -v "$tool" >/dev/null || { echo "firmware.sh: $tool is missing (Debian: srecord)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "firmware.sh: GNU time is missing (Debian: time)" >&2; exit 2; }

. tools/lib/build.sh
install_build_needs tools/bench/firmware.sh
configure release
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

. tools/bench/sim.sh
# orvsim runs on the instant line: these figures are orvhost's own overhead over the
# pseudo-terminal.

# Best (lowest) wall time of $runs runs of a command, with that run's CPU time (user and
# system, from the shell's own clock): prints "wall_s cpu_s".
best_of() {
  local best="" wall user sys
  for _ in $(seq "$runs"); do
    read -r wall user sys < <({ TIMEFORMAT='%3R %3U %3S'; time "$@" >/dev/null 2>&1 || true; } 2>&1)
    if [ -z "$best" ] || (($(echo "$wall < ${best%% *}" | bc))); then best="$wall $(echo "$user + $sys" | bc)"; fi
  done
  echo "$best"
}
# Peak resident memory of one run, in KiB.
peak_of() { /usr/bin/time -f "%M" -o "$work/peak" "$@" >/dev/null 2>&1 || true; tail -n 1 "$work/peak"; }

if want a; then
echo "== (a) verification"
srec_cat -generate 0 0x1000000 -repeat-string "Orvandelle benchmark image " \
  -o "$work/big.hex" -intel -obs=16
srec_cat -generate 0 0x200000 -repeat-string "Orvandelle benchmark image " \
  -o "$work/eighth.hex" -intel -obs=16
printf 'firmware 1 %s\ny\n' "$work/big.hex" >"$work/big.in"
printf 'firmware 1 %s\ny\n' "$work/eighth.hex" >"$work/eighth.in"
printf 'exit\n' >"$work/exit.in"
ls -l "$work/big.hex" | awk '{printf "file: %.1f MiB, ", $5 / 1048576}'
wc -l <"$work/big.hex" | awk '{print $1 " lines"}'

# orvhost, by a shell that replaces itself with it, with standard input from a file.
host=(bash -c 'ORVHOST_COM1=/nonexistent/port exec "$0" <"$1"' "$host_binary")
read -r h_wall h_cpu < <(best_of "${host[@]}" "$work/big.in")
read -r x_wall x_cpu < <(best_of "${host[@]}" "$work/exit.in")
read -r s_wall s_cpu < <(best_of srec_info "$work/big.hex" -intel)
h_peak=$(peak_of "${host[@]}" "$work/big.in")
e_peak=$(peak_of "${host[@]}" "$work/eighth.in")
x_peak=$(peak_of "${host[@]}" "$work/exit.in")
s_peak=$(peak_of srec_info "$work/big.hex" -intel)
# The verifier must have accepted the file: the run must reach the port.
{ "${host[@]}" "$work/big.in" || true; } | grep -q "could not open COM port COM1" || { echo "verification failed" >&2; exit 1; }

printf '%-40s %8s %8s %10s\n' "" "wall s" "CPU s" "peak KiB"
printf '%-40s %8s %8s %10s\n' "orvhost, 44 MiB file" "$h_wall" "$h_cpu" "$h_peak"
printf '%-40s %8s %8s %10s\n' "orvhost, 5.5 MiB file" "" "" "$e_peak"
printf '%-40s %8s %8s %10s\n' "orvhost, start and exit only" "$x_wall" "$x_cpu" "$x_peak"
printf '%-40s %8s %8s %10s\n' "srec_info, 44 MiB file" "$s_wall" "$s_cpu" "$s_peak"
echo "srec_info / orvhost: $(echo "scale=1; $s_wall / $h_wall" | bc) x wall, $(echo "scale=1; $s_cpu / $h_cpu" | bc) x CPU"

fi

if want b; then
echo "== (b) update of a 4096-line image against orvsim"
srec_cat -generate 0 0x10000 -repeat-string "Orvandelle benchmark image " \
  -o "$work/image.hex" -intel -obs=16
# 4096 data records; the extended address and end-of-file records make 4098 record lines.
printf ':00000001FF\n' >"$work/one.hex"


# orvhost's wall time for a whole update, in microseconds. Its output goes to /dev/null:
# a reader on a pipe would wake for every progress line and slow the exchange it measures.
host_update() {
  start_sim --instant
  local t0 t1
  t0=$(date +%s%N)
  printf 'firmware 1 %s\ny\n\n' "$1" | ORVHOST_COM1=$slave "$host_binary" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  stop_sim
  echo $(((t1 - t0) / 1000))
}

lines=$(grep -c '^:' "$work/image.hex")
# The update must succeed before it is timed.
start_sim --instant
printf 'firmware 1 %s\ny\n\n' "$work/image.hex" | ORVHOST_COM1=$slave "$host_binary" >"$work/host.out" 2>&1 || true
grep -q "Firmware update succeeded" "$work/host.out" || { echo "update failed" >&2; exit 1; }
stop_sim

# The handshake costs the same whatever the file (about 2.9 s, mostly the drain reads at
# 9600 baud): the difference between the whole image and a one-line file is the lines'.
best_big="" best_one="" best_client=""
for _ in $(seq "$runs"); do
  t=$(host_update "$work/image.hex")
  if [ -z "$best_big" ] || ((t < best_big)); then best_big=$t; fi
  t=$(host_update "$work/one.hex")
  if [ -z "$best_one" ] || ((t < best_one)); then best_one=$t; fi
  start_sim --instant
  "$root/build/bench/loader_client" "$slave" "$work/image.hex" >"$work/client" || { echo "the minimal client failed" >&2; exit 1; }
  stop_sim
  read -r _ _ t <"$work/client"
  if [ -z "$best_client" ] || (($(echo "$t < $best_client" | bc))); then best_client=$t; fi
done
host_per_line=$(echo "scale=1; ($best_big - $best_one) / ($lines - 1)" | bc)
echo "record lines: $lines (best of $runs runs each)"
echo "orvhost, whole update: $((best_big / 1000)) ms; with a one-line file: $((best_one / 1000)) ms"
echo "orvhost per line: ${host_per_line} us; minimal client per line: ${best_client} us"
echo "orvhost overhead per line: $(echo "scale=1; $host_per_line - $best_client" | bc) us"
fi

if want c; then
echo "== (c) update of a 1024-line image on a line that keeps time, at 19200"
hex_image 1024 29 3 >"$work/paced.hex"
printf 'firmware 1 %s\ny\n\n' "$work/paced.hex" >"$work/paced.in"
refusals=()
for line in 200 400 600 800 1000; do refusals+=(--loader-answer "$line:0x12"); done

# One paced update with orvsim's options; prints the record phase in ms, the failed answers
# and the ms spent settling, from orvhost's trace.
paced_update() {
  start_sim "$@"
  ORVHOST_COM1=$slave "$host_binary" --trace "$work/paced.trace" <"$work/paced.in" >"$work/paced.out" 2>&1 || true
  stop_sim
  grep -q "Firmware update succeeded" "$work/paced.out" || { echo "paced update failed" >&2; exit 1; }
  awk '$2 == "firmware" && $3 == "line" {
      if ($0 ~ /: settled, /) { settle += $1 - last; next }
      if (first == "") first = $1
      end = $1; last = $1; if ($0 !~ /answer ACK$/) failed++
    } END { printf "%.1f %d %.1f\n", end - first, failed, settle }' "$work/paced.trace"
}

clean=() failing=() settling=()
for _ in $(seq "$runs"); do
  read -r t _ _ < <(paced_update)
  clean+=("$t")
  read -r t f s < <(paced_update "${refusals[@]}")
  failing+=("$t")
  settling+=("$s")
  [ "$f" = 5 ] || echo "expected 5 failed answers, got $f (late answers of a busy machine)" >&2
  echo "run: without a failure ${clean[-1]} ms; with 5 refused lines $t ms, $s ms of it settling"
done
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1; s += $1 } END { printf "%.1f %.1f %.1f\n", v[1], v[int((NR + 1) / 2)], s / NR }'; }
read -r c_min c_med c_mean < <(stats "${clean[@]}")
read -r f_min f_med f_mean < <(stats "${failing[@]}")
read -r s_min s_med s_mean < <(stats "${settling[@]}")
echo "orvhost: $host_binary; $runs runs each"
printf 'record phase without a failure: min %.1f ms, median %.1f ms, mean %.1f ms\n' "$c_min" "$c_med" "$c_mean"
printf 'record phase with 5 refused lines: min %.1f ms, median %.1f ms, mean %.1f ms\n' "$f_min" "$f_med" "$f_mean"
printf 'each failure costs (median): %.1f ms, of it settling %.1f ms\n' \
  "$(echo "($f_med - $c_med) / 5" | bc -l)" "$(echo "$s_med / 5" | bc -l)"
printf 'clean runs: %s\n' "${clean[*]}"
printf 'failing runs: %s\n' "${failing[*]}"
fi
