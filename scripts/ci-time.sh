#!/usr/bin/env bash
# Times each stage of .ci/run as CI meets it on a small machine: a fresh clone
# of this repository at REV (default HEAD, committed work only) in a temporary
# folder, no compiler cache, every stage pinned to CPUS (default 0,1: two
# cores). Prints the seconds of each stage (packages, layer check, configure,
# the build of everything with the ThreadSanitizer checks' programs, the suite
# with the ThreadSanitizer checks beside ctest), its CPU seconds and the load
# average at its end, and then the slowest compile and link steps of the build
# and the slowest tests. On a busy machine the wall times grow with the load;
# the build's CPU seconds, divided by the two cores, are near its time on an
# idle machine. The clone is removed
# at the end unless ZARV_KEEP_CLONE=1. With ZARV_WARM_TOUCH=<file of the tree>
# (for example core/Object/ServerObject.h) it then touches that file and times
# the whole .ci/run once more.
#   bash scripts/ci-time.sh [CPUS] [REV]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cpus=${1:-0,1}
rev=${2:-HEAD}
repo=$(git -C "$here/.." rev-parse --show-toplevel)
rev=$(git -C "$repo" rev-parse --verify "$rev^{commit}") || exit 1
clone=$(mktemp -d "${TMPDIR:-/tmp}/zarv-ci-time.XXXXXX")
trap '[[ "${ZARV_KEEP_CLONE:-0}" == 1 ]] || rm -rf "$clone"' EXIT
git clone -q "$repo" "$clone/src" && git -C "$clone/src" checkout -q "$rev" || exit 1
cd "$clone/src"
export CCACHE_DISABLE=1 ZARV_BUILD_DIR=$clone/src/build
unset CMAKE_BUILD_PARALLEL_LEVEL

# Sets cpu_now to the CPU seconds (user and system) of this shell's finished
# children: a stage's CPU time, unlike its wall time, hardly grows with the
# load of other work on its cores. (times runs in this shell: a subshell's
# count would start at 0.)
children_cpu() {
  times >"$clone/times"
  cpu_now=$(awk 'NR == 2 {
    for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] }
    printf "%d", t }' "$clone/times")
}
load() { cut -d' ' -f1 /proc/loadavg; }

failed=0
total=0
total_cpu=0
stage() {
  local label=$1 start=$SECONDS cpu status
  shift
  children_cpu
  cpu=$cpu_now
  taskset -c "$cpus" "$@" >"$clone/$label.log" 2>&1
  status=$?
  children_cpu
  cpu=$((cpu_now - cpu))
  ((total += SECONDS - start, total_cpu += cpu))
  printf '%-14s %5d s %6d CPU s  load %5s%s\n' "$label" $((SECONDS - start)) "$cpu" "$(load)" \
    "$( ((status)) && echo "  FAILED ($clone/$label.log)")"
  ((status == 0)) || failed=1
}
echo "$(git rev-parse --short HEAD) on CPUs $cpus, cold, load $(load) ($(nproc --all) cores)"
stage setup bash scripts/setup.sh
stage layers python3 scripts/check-layers.py
stage configure cmake -S . -B build -G Ninja
stage build cmake --build build --target all zarv_tsan_checks
# The suite as .ci/run meets it: the three ThreadSanitizer checks beside ctest
# (their build is up to date by now).
stage suite bash -c "source scripts/lib/env.sh; source scripts/lib/isolate.sh; zarv_run_isolated bash scripts/lib/suite.sh"
printf '%-14s %5d s %6d CPU s\n' total "$total" "$total_cpu"
# Slowest steps of the build (ninja's log: start, end in ms, output).
echo "slowest steps of the build (s):"
awk -F'\t' '!/^#/ && !seen[$1 FS $2]++ { printf "%7.1f %s\n", ($2 - $1) / 1000, $4 }' build/.ninja_log |
  sort -rn | head -15
# Slowest tests of the suite (ctest's record of each test's last time).
echo "slowest tests (s):"
awk 'NF == 3 { printf "%7.1f %s\n", $3, $1 }' build/Testing/Temporary/CTestCostData.txt 2>/dev/null |
  sort -rn | head -10

# The warm run: the whole .ci/run again after touching one header that most
# files include (ZARV_WARM_TOUCH, a path in the tree), still without a cache.
if [[ -n "${ZARV_WARM_TOUCH:-}" ]]; then
  touch "$ZARV_WARM_TOUCH"
  total=0
  stage warm-ci-run .ci/run
fi
exit $failed
