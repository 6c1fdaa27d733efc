#!/usr/bin/env bash
# Builds and runs every benchmark (by hand; never part of the test suite), then
# prints one table of every speed goal: the lines "GOAL <name> <ratio>
# <relation> <goal>" that the benchmarks print (bench/BenchGoal.h), and every
# benchmark that reported an error or failed.
# Arguments go to every benchmark. ZARV_BENCH_CPUS (a taskset list, for
# example 4-7) pins the runs to those cores.
#
# bench.sh --instructions [...] counts instructions per iteration instead, for
# the CPU-bound benchmarks (scripts/lib/bench-instructions.sh).
set -euo pipefail
here=$(dirname "$0")
if [[ "${1:-}" == --instructions ]]; then
  shift
  exec bash "$here/lib/bench-instructions.sh" "$@"
fi
bash "$here/setup.sh"
source "$here/lib/env.sh"
bash "$here/build.sh"
cmake --build "$ZARV_BUILD_DIR" --target benchmarks
pin=()
[[ -n "${ZARV_BENCH_CPUS:-}" ]] && pin=(taskset -c "$ZARV_BENCH_CPUS")
goals=$(mktemp)
trap 'rm -f "$goals"' EXIT
for b in "$ZARV_BUILD_DIR"/bench/*/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  name=$(basename "$b")
  "${pin[@]}" "$b" "$@" 2>&1 | tee >(sed -n -e '/^GOAL /p' -e "s/^.*ERROR OCCURRED: \(.*\)$/ERROR $name \1/p" | sed 's/\x1b\[[0-9;]*m//g' >>"$goals") \
    || echo "ERROR $name exited with a failure" >>"$goals"
done
sleep 1 # the last tee's reader
bash "$here/lib/goal-table.sh" "$goals"
