# Sourced by the benchmarks once they stand at the top of the tree: a scratch folder $work
# that goes when the script ends, and one orvsim at a time on a fresh pseudo-terminal.
#   start_sim [ORVSIM OPTION...]  starts build/orvsim; sets sim_pid, and slave to the path
#                                 of its pseudo-terminal (its first line of output)
#   stop_sim                      ends it; orvsim writes its report (--report) as it ends
bench_root=$PWD
work=$(mktemp -d)
sim_pid=
bench_cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap bench_cleanup EXIT

start_sim() {
  : >"$work/sim.out"
  "$bench_root/build/orvsim" "$@" >"$work/sim.out" 2>&1 </dev/null &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
  slave=$(head -n 1 "$work/sim.out")
}
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

# An Intel HEX image of RECORDS data records of 16 bytes at consecutive addresses, byte b of
# record k being (k * K + b * B) mod 256, then the end-of-file record; on standard output.
#   hex_image RECORDS K B
hex_image() {
  awk -v records="$1" -v kk="$2" -v bb="$3" 'BEGIN {
    for (k = 0; k < records; k++) {
      addr = k * 16; line = sprintf("10%04X00", addr); sum = 16 + int(addr / 256) + addr % 256
      for (b = 0; b < 16; b++) { v = (k * kk + b * bb) % 256; line = line sprintf("%02X", v); sum += v }
      printf ":%s%02X\n", line, (256 - sum % 256) % 256
    }
    print ":00000001FF" }'
}
