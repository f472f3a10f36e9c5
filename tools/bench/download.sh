#!/usr/bin/env bash
# Measures a full download (a configuration and 50 rules: 30 packets) from orvhost to
# orvsim at 9600 baud against its floor: the 64-byte drain read after "download\n" (64 x
# 1 ms + 10 ms + 10 ms at 9600 baud; orvsim sends nothing, so it runs out), then one bare
# round trip per packet, measured packet by packet by download_floor against the same
# orvsim. What orvhost takes beyond the floor, per packet, is its own overhead.
#
# orvhost's output lines are stamped as they arrive. Its overhead is taken between the
# lines "Downloading Configuration succeeded" and "Downloading Rules succeeded": the 25
# packets from the "rules" command to the last rule packet, with no drain read or port
# open in between. The sequence up to the finish packet runs from the "Connected" line to
# "Downloading Rules succeeded" (drain and 29 packets); the whole command ends with
# "Disconnected", after the port's close has waited for the last bytes to leave a real
# line (one character time per byte written, plus 20 ms), which belongs to the port and
# not to the protocol.
#
#   tools/bench/download.sh [runs]      (default 5; prints each run and the medians)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
jobs=$(nproc 2>/dev/null || echo 2)
. tools/lib/build.sh
install_build_needs tools/bench/download.sh
configure release
cmake --build build -j "$jobs" --target orvhost orvsim download_floor >/dev/null

. tools/bench/sim.sh
# orvsim runs on the instant line: these figures are orvhost's own overhead over the
# pseudo-terminal.

printf 'call N0CALL\nssid 7\nposition 45:22:33, -103.00.\ndigipath WIDE1-1, WIDE2-2\nbcomment Benchmark station\n' \
  > "$work/bench.cfg"
for i in $(seq 10 59); do echo "pass dst CALL$i"; done > "$work/bench.rul"


columns='%-4s %9s %9s %12s %14s %12s %9s %15s %9s\n'
printf "$columns" run rules_ms floor_ms overhead_us round_trip_us sequence_ms floor_ms disconnected_ms floor_ms
results=()
for run in $(seq "$runs"); do
  start_sim --instant
  # Every output line of orvhost stamped as it arrives (orvhost writes unbuffered).
  printf 'configure %s\nrules %s\nconnect 1\ndownload\nexit\n' "$work/bench.cfg" "$work/bench.rul" |
    ORVHOST_COM1=$slave build/orvhost |
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done > "$work/host.out"
  stop_sim
  if ! grep -q 'Rules processed 50' "$work/host.out" || ! grep -q '^[0-9.]* Disconnected$' "$work/host.out"; then
    echo "tools/bench/download.sh: the download of 50 rules did not run; orvhost said:" >&2
    cut -d' ' -f2- "$work/host.out" >&2
    exit 1
  fi

  start_sim --instant
  trips=$(build/bench/download_floor "$slave")
  stop_sim

  results+=("$(awk -v trips="$trips" '
    /Connected at/ { t0 = $1 }
    /Downloading Configuration succeeded/ { t1 = $1 }
    /Downloading Rules succeeded/ { t2 = $1 }
    $2 == "Disconnected" { t3 = $1 }
    END {
      n = split(trips, rt, " ")
      for (i = 1; i <= n; i++) {
        all += rt[i]
        if (i <= 29) first += rt[i]
        if (i >= 5 && i <= 29) rules += rt[i]
      }
      rules_ms = (t2 - t1) * 1000
      printf "%.2f %.2f %.1f %.1f %.2f %.2f %.2f %.2f\n", rules_ms, rules / 1000, (rules_ms - rules / 1000) * 1000 / 25,
        all / n, (t2 - t0) * 1000, 84 + first / 1000, (t3 - t0) * 1000, 84 + all / 1000
    }' "$work/host.out")")
  # shellcheck disable=SC2086
  printf "$columns" "$run" ${results[-1]}
done

printf '%s\n' "${results[@]}" | awk '
  { for (c = 1; c <= 8; c++) v[c, NR] = $c }
  function median(c, k,   i, j, t, a) {
    for (i = 1; i <= k; i++) a[i] = v[c, i]
    for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    printf "median of %d runs: rules part %.2f ms against a floor of %.2f ms, host overhead %.1f us per packet\n",
      NR, median(1, NR), median(2, NR), median(3, NR)
    printf "bare round trip %.1f us; drain and 29 packets %.2f ms against a floor of %.2f ms;\n", \
      median(4, NR), median(5, NR), median(6, NR)
    printf "whole command to Disconnected %.2f ms against a floor of %.2f ms (drain 84 ms + 30 round trips)\n",
      median(7, NR), median(8, NR)
  }'
