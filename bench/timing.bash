# Wall-clock timing for the side-by-side benchmark scripts; sourced by them,
# not run. Needs RUNS set by the script.

now() { date +%s%N; }

# Best of $RUNS wall-clock times of a command that writes OUT, in nanoseconds;
# OUT is removed before every run so that none pays for truncating the last.
best() {
  local out=$1 best=0 t0 t1 i
  shift
  for ((i = 0; i < RUNS; i++)); do
    rm -f "$out"
    sync
    t0=$(now); "$@" >/dev/null 2>&1; t1=$(now)
    if ((best == 0 || t1 - t0 < best)); then best=$((t1 - t0)); fi
  done
  echo "$best"
}
