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
#   tools/bench/soak.sh [runs per kind and rate]   (default 6)
set -uo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-6}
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
ORVHOST_COM1=$slave timeout 120 build/orvhost <"$work/download.in" >"$work/host.out" 2>&1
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
  ORVHOST_COM1=$slave timeout -k 5 180 build/orvhost <"$work/$kind.in" >"$work/host.out" 2>&1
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

printf '%-9s %-6s %-5s %s\n' kind ber seed result | tee "$work/results"
for ber in 0 1e-5 1e-4 1e-3; do
  for kind in download firmware; do
    for seed in $(seq "$runs"); do
      printf '%-9s %-6s %-5s %s\n' "$kind" "$ber" "$seed" "$(run_one "$kind" "$ber" "$seed")" | tee -a "$work/results"
    done
  done
done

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
