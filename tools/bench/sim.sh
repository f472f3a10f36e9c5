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
