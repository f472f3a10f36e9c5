#!/usr/bin/env bash
# Soak on a noisy line: downloads and firmware updates against orvsim keeping line time,
# at bit-error rates of 0, 1e-5, 1e-4 and 1e-3 in both directions, each run with a fixed
# seed of its own so that any run can be repeated exactly (orvsim --noise BER:SEED).
#
# Every run is classified:
#   completed  orvhost reported success; "stored ok" when the device holds exactly what
#              was sent (the download's configuration and rules blocks, the loader's
#              image), "record twice" when the image only repeats an accepted record (a
#              garbled ACK made orvhost send the line again; same bytes, same address),
#              "stored WRONG" otherwise: a fault the protocol cannot see (see doc/reliability.md)
#   failed     orvhost ended the command with an error message
#   hung       orvhost had not ended after 180 s (killed)
#   crashed    orvhost died of a signal, or ended with a status it never uses
# A completed download whose host side saw any answer byte but ACK or NAK would be a
# success orvhost did not earn: counted as "unearned" (must be 0).
#
# The late kind: firmware updates on a clean line whose loader holds back the answers to
# three record lines (orvsim --loader-late) by 150 to 700 ms, one of them twice, refuses
# the line after one of them and refuses another line late, with 0, 2 or 4 busy loops
# beside it (each stops by itself after 120 s, and is ended with its run).
# The lines, the times and the refusals come from the run's seed. A success is "stored
# ok" when the record lines the loader acknowledged (from orvsim's report) are exactly the
# file's, and "unearned" otherwise (must be 0). orvhost's wire trace gives the time it
# spent letting the line settle (from each failed answer or acknowledged resend to the
# purge after it) and the failed answers.
#
#   tools/bench/soak.sh [runs per kind and rate] [kinds]   (default 6, "download firmware late")
# HOST=path soaks another orvhost binary against the same orvsim.
set -uo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-6}
kinds=${2:-download firmware late}
host_binary=${HOST:-$PWD/build/orvhost}
. tools/lib/build.sh
install_build_needs tools/bench/soak.sh
configure release
cmake --build build -j 2 --target orvhost orvsim >/dev/null || exit 1

. tools/bench/sim.sh
# Every run starts with a fresh report, byte log and stored image.
logged_sim() {
  rm -f "$work/report" "$work/log" "$work/stored.hex"
  start_sim --report "$work/report" --log "$work/log" "$@"
}

# The download: a configuration and 50 rules at 9600. The blocks a clean line delivers
# are the reference for every noisy run.
printf 'call N0CALL\nssid 7\nposition 45:22:33, -103.00.\nbcomment Soak station\n' >"$work/s.cfg"
for i in $(seq 10 59); do echo "pass dst CALL$i"; done >"$work/s.rul"
printf 'configure %s\nrules %s\nconnect 1 9600\ndownload\nexit\n' "$work/s.cfg" "$work/s.rul" >"$work/download.in"
# The firmware: 128 data records of 16 bytes (2 KiB).
hex_image 128 13 5 >"$work/image.hex"
printf 'firmware 1 %s\ny\n\nexit\n' "$work/image.hex" >"$work/firmware.in"

blocks() { grep -E '^(config|rules) bytes: ' "$work/report" 2>/dev/null; }

logged_sim
ORVHOST_COM1=$slave timeout 120 "$host_binary" <"$work/download.in" >"$work/host.out" 2>&1
stop_sim
blocks >"$work/reference"
[ -s "$work/reference" ] || { echo "the clean download failed" >&2; exit 1; }

# Bytes the host received in the download phase (orvsim logs them after the noise).
host_answers() { awk '$1 == "tx" && $2 == "download" { for (i = 4; i <= NF; i++) print $i }' "$work/log"; }

# The bytes the noise hit in this run (corrupted or lost, both directions), from the report.
faults() {
  awk -F'[:,]' '/ corrupted, / { split($3, c, " "); split($4, l, " "); n += c[1] + l[1] } END { if (n) printf " (%d bytes hit)", n }' \
    "$work/report" 2>/dev/null
}

# One run: kind, ber, seed. Prints the class.
run_one() {
  local kind=$1 ber=$2 seed=$3 noise=() status
  [ "$ber" != 0 ] && noise=(--noise "$ber:$seed")
  if [ "$kind" = download ]; then logged_sim "${noise[@]}"; else logged_sim "${noise[@]}" --image "$work/stored.hex"; fi
  ORVHOST_COM1=$slave timeout -k 5 180 "$host_binary" <"$work/$kind.in" >"$work/host.out" 2>&1
  status=$?
  stop_sim
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then echo hung; return; fi
  if [ $status -gt 3 ] || [ $status -eq 2 ]; then echo "crashed ($status)"; return; fi
  if [ "$kind" = download ]; then
    if grep -q "Downloading Rules succeeded" "$work/host.out" && ! grep -q "Download failed" "$work/host.out"; then
      if host_answers | grep -qv -e '^06$' -e '^15$'; then echo "unearned"; return; fi
      if blocks | cmp -s - "$work/reference"; then echo "completed, stored ok$(faults)"; else echo "completed, stored WRONG$(faults)"; fi
    elif grep -q "Error" "$work/host.out"; then
      echo "failed: $(grep -m1 -o 'Error: [^!]*' "$work/host.out" | tr -d '\a' | cut -c1-60)"
    else
      echo "crashed (no message)"
    fi
  else
    if grep -q "Firmware update succeeded" "$work/host.out"; then
      # The loader reads hex digits in either case: a flipped bit 5 turns A-F into a-f,
      # the same value, so the image is compared by value.
      tr a-f A-F <"$work/stored.hex" >"$work/stored.upper"
      if cmp -s "$work/image.hex" "$work/stored.upper"; then echo "completed, stored ok$(faults)"
      elif uniq "$work/stored.upper" | cmp -s - "$work/image.hex"; then echo "completed, record twice$(faults)"
      else echo "completed, stored WRONG$(faults)"; fi
    elif grep -q "Error" "$work/host.out"; then
      echo "failed: $(grep -o 'Error: [^!]*' "$work/host.out" | grep -v 'Firmware update failed' | tail -n 1 | tr -d '\a' | sed 's/ on Line [0-9]*//' | cut -c1-60)"
    else
      echo "crashed (no message)"
    fi
  fi
}

# The late kind. The faults of one run, from its seed: three record lines held back (one of
# them twice), a refusal right after one of them, and a refusal that itself comes late.
late_faults() {
  awk -v seed="$1" 'BEGIN {
    srand(seed); split("150 250 400 700", holds, " ")
    a = 2 + int(rand() * 40); b = 42 + int(rand() * 40); c = 82 + int(rand() * 40)
    printf "--loader-late %d:%s,%s ", a, holds[1 + int(rand() * 3)], holds[1 + int(rand() * 3)]
    printf "--loader-late %d:%s --loader-answer %d:0x12 ", b, holds[1 + int(rand() * 4)], b + 1
    printf "--loader-answer %d:0x15 --loader-late %d:%s\n", c, c, holds[1 + int(rand() * 3)] }'
}

# Busy loops that stop by themselves; their pids in $load_pids.
start_load() {
  load_pids=()
  for _ in $(seq "$1"); do
    timeout -s KILL 120 bash -c 'while :; do :; done' &
    load_pids+=($!)
  done
}
stop_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  load_pids=()
}

# Settling time in ms and failed answers, from the trace: a settle runs from the trace line
# of the answer before it to its "settled" line.
settle_figures() {
  awk '$2 == "firmware" && $3 == "line" {
      if ($0 ~ /: settled, /) { total += $1 - last; settles++ }
      else { last = $1; if ($0 !~ /answer ACK$/) failed++ }
    } END { printf "%d %.0f %d\n", failed, total, settles }' "$work/trace" 2>/dev/null
}

# One late run: load, seed. Prints the class, the failed answers and the settling time.
run_late() {
  local load=$1 seed=$2 status
  read -r -a faults < <(late_faults "$seed")
  logged_sim "${faults[@]}"
  start_load "$load"
  ORVHOST_COM1=$slave timeout -k 5 180 "$host_binary" --trace "$work/trace" <"$work/firmware.in" >"$work/host.out" 2>&1
  status=$?
  stop_load
  stop_sim
  read -r failed settle_ms settles < <(settle_figures)
  local figures="[${failed:-0} failed answers, ${settles:-0} settles, ${settle_ms:-0} ms settling]"
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then echo "hung $figures"; return; fi
  if [ $status -gt 3 ] || [ $status -eq 2 ]; then echo "crashed ($status) $figures"; return; fi
  if grep -q "Firmware update succeeded" "$work/host.out"; then
    # The record lines the loader acknowledged, each once, against the file's.
    awk '/^\[loader lines\]/ { on = 1; next } /^\[/ { on = 0 }
         on && / 0x06 ACK/ { print substr($0, index($0, ": :") + 2) }' "$work/report" | sort -u >"$work/acked"
    grep '^:' "$work/image.hex" | sort -u >"$work/expected"
    if cmp -s "$work/acked" "$work/expected"; then echo "completed, stored ok $figures"; else echo "unearned $figures"; fi
  elif grep -q "Error" "$work/host.out"; then
    echo "failed: $(grep -o 'Error: [^!]*' "$work/host.out" | grep -v 'Firmware update failed' | tail -n 1 | tr -d '\a' | sed 's/ on Line [0-9]*//' | cut -c1-70) $figures"
  else
    echo "crashed (no message) $figures"
  fi
}

printf '%-9s %-6s %-5s %s\n' kind ber seed result | tee "$work/results"
for ber in 0 1e-5 1e-4 1e-3; do
  for kind in download firmware; do
    case " $kinds " in *" $kind "*) ;; *) continue ;; esac
    for seed in $(seq "$runs"); do
      printf '%-9s %-6s %-5s %s\n' "$kind" "$ber" "$seed" "$(run_one "$kind" "$ber" "$seed")" | tee -a "$work/results"
    done
  done
done

if [[ " $kinds " == *" late "* ]]; then
  echo
  printf '%-9s %-6s %-5s %s\n' kind load seed result | tee "$work/late"
  for load in 0 2 4; do
    for seed in $(seq "$runs"); do
      printf '%-9s %-6s %-5s %s\n' late "$load" "$seed" "$(run_late "$load" "$seed")" | tee -a "$work/late"
    done
  done
fi

if [ "$(wc -l <"$work/results")" -gt 1 ]; then
echo
echo "== summary"
printf '%-9s %-6s %8s %9s %8s %6s %8s %9s %12s %22s\n' kind ber attempts completed failed hung crashed stored_ok stored_wrong completed_bytes_hit
awk 'NR > 1 {
  key = $1 " " $2; n[key]++
  if ($4 ~ /^completed/) c[key]++
  if (match($0, /\(([0-9]+) bytes hit\)/)) { h0 = substr($0, RSTART + 1); hit[key] += h0 + 0 }
  if ($4 ~ /^failed/) f[key]++
  if ($4 ~ /^hung/) h[key]++
  if ($4 ~ /^crashed|^unearned/) x[key]++
  if ($0 ~ /stored ok|record twice/) ok[key]++
  if ($0 ~ /stored WRONG/) bad[key]++
  if (!(key in order)) { order[key] = ++keys; names[keys] = key }
} END {
  for (i = 1; i <= keys; i++) { k = names[i]; split(k, p, " ")
    printf "%-9s %-6s %8d %9d %8d %6d %8d %9d %12d %22d\n", p[1], p[2], n[k], c[k], f[k], h[k], x[k], ok[k], bad[k], hit[k] }
}' "$work/results"
echo
echo "== failure messages"
awk 'NR > 1 && $4 ~ /^failed/ { $1 = $1; sub(/^[^ ]+ [^ ]+ [^ ]+ failed: /, ""); print }' "$work/results" | sort | uniq -c | sort -rn
fi

if [ -s "$work/late" ]; then
  echo
  echo "== late answers, by busy loops beside"
  printf '%-5s %8s %9s %9s %8s %6s %8s %8s %8s %13s %12s\n' load attempts completed stored_ok unearned failed hung crashed failures settle_total_ms ms_per_settle
  awk 'NR > 1 {
    k = $2; n[k]++
    if ($4 ~ /^completed/) c[k]++
    if ($0 ~ /stored ok/) ok[k]++
    if ($4 ~ /^unearned/) u[k]++
    if ($4 ~ /^failed/) f[k]++
    if ($4 ~ /^hung/) h[k]++
    if ($4 ~ /^crashed/) x[k]++
    if (match($0, /\[[0-9]+ failed answers, [0-9]+ settles, [0-9]+ ms settling\]/)) {
      split(substr($0, RSTART + 1, RLENGTH - 2), p, " "); fa[k] += p[1]; st[k] += p[4]; ms[k] += p[6]
    }
    if (!(k in seen)) { seen[k] = 1; order[++keys] = k }
  } END {
    for (i = 1; i <= keys; i++) { k = order[i]
      printf "%-5s %8d %9d %9d %8d %6d %8d %8d %8d %13d %12.0f\n", k, n[k], c[k], ok[k], u[k], f[k], h[k], x[k], fa[k], ms[k], st[k] ? ms[k] / st[k] : 0 }
  }' "$work/late"
  echo
  echo "== late answers: failure messages"
  awk 'NR > 1 && $4 ~ /^failed/ { sub(/^[^ ]+ +[^ ]+ +[^ ]+ +failed: /, ""); sub(/ \[.*$/, ""); print }' "$work/late" | sort | uniq -c | sort -rn
fi
