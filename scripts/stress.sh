#!/usr/bin/env bash
# Runs the suite N times in a row while the machine is loaded, inside the
# private network namespace of test.sh, and prints the tests that failed with
# their counts. Without ctest arguments every run includes the three
# ThreadSanitizer checks; with them (for example -R 'PeerLimits|Smoother') only
# those tests run. Each run's output is kept in $ZARV_BUILD_DIR/stress/.
#   bash scripts/stress.sh N [ctest arguments]
#   bash scripts/stress.sh --build-like N [ctest arguments]
# The load is one busy stress-ng process per core (ZARV_STRESS_LOAD of them).
# --build-like loads the machine as a parallel build does: twice as many busy
# processes as cores (ZARV_STRESS_LOAD), so that every thread of a test waits
# for a core, plus workers that stream over memory (one per four cores,
# 256 MiB each) and write, read and sync files (two, 128 MiB each, in
# $ZARV_BUILD_DIR/stress/load), and runs the tests without the right to
# raise their threads' priority (real-time or negative nice values), as in a
# container. A test that only holds while the scheduler is quick fails there,
# as it does on a busy CI machine.
set -euo pipefail
here=$(dirname "$0")
source "$here/lib/env.sh"

if [[ "${1:-}" == --inside ]]; then
  shift
  mode=$1
  runs=$2
  shift 2
  source "$here/lib/services.sh"
  source "$here/lib/suite.sh"
  zarv_start_avahi
  zarv_start_xvfb
  logs="$ZARV_BUILD_DIR/stress"
  rm -rf "$logs"
  mkdir -p "$logs"
  cores=$(nproc)
  if [[ "$mode" == build-like ]]; then
    load=${ZARV_STRESS_LOAD:-$((cores * 2))}
    # Bounded: 256 MiB a memory worker, 128 MiB a file worker.
    mkdir -p "$logs/load"
    loaders=(--vm $(((cores + 3) / 4)) --vm-bytes 256M
             --hdd 2 --hdd-bytes 128M --hdd-opts wr-rnd,rd-rnd,fsync --temp-path "$logs/load")
    described="$load busy processes, memory and disk workers"
  else
    load=${ZARV_STRESS_LOAD:-$cores}
    loaders=()
    described="$load busy processes"
  fi
  # stress-ng reads --cpu 0 as one per core: no load is no --cpu.
  ((load > 0)) && loaders=(--cpu "$load" "${loaders[@]}")
  if ((${#loaders[@]})); then
    stress-ng "${loaders[@]}" --timeout 0 --quiet &
    ZARV_STARTED_PIDS+=($!)
  fi
  declare -A counts=()
  for ((run = 1; run <= runs; ++run)); do
    start=$SECONDS
    ZARV_CTEST_TIMEOUT=600 zarv_suite_once "$logs/run$run" "$@"
    failures=("${zarv_failures[@]}")
    total=$(grep -o 'tests failed out of [0-9]*' "$logs/run$run-ctest.log" | grep -o '[0-9]*$' || true)
    echo "run $run/$runs: ${#failures[@]} failed of ${total:-?} tests$([[ $# -eq 0 && "${ZARV_TSAN_CHECKS:-1}" != 0 ]] && echo ' and 3 ThreadSanitizer checks') ($((SECONDS - start)) s)"
    for name in "${failures[@]}"; do
      echo "    $name"
      counts["$name"]=$(( ${counts["$name"]:-0} + 1 ))
    done
  done
  if ((${#counts[@]})); then
    echo
    echo "Failed (runs failed / runs), logs in $logs:"
    for name in "${!counts[@]}"; do echo "  ${counts[$name]}/$runs  $name"; done | sort -k2
    exit 1
  fi
  echo "No failure in $runs runs under a load of $described."
  exit 0
fi

mode=cpu
if [[ "${1:-}" == --build-like ]]; then
  mode=build-like
  shift
fi
runs=${1:-}
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/stress.sh [--build-like] N [ctest arguments]" >&2
  exit 2
fi
shift
source "$here/lib/isolate.sh"
zarv_isolation_notice
bash "$here/setup.sh"
bash "$here/build.sh"
inside=(bash "$here/stress.sh" --inside "$mode" "$runs" "$@")
# A build-like run takes the tests' right to raise their threads' priority,
# as a container without CAP_SYS_NICE does: their audio threads then wait for
# a core like every other thread.
if [[ "$mode" == build-like && $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  inside=(setpriv --bounding-set -sys_nice -- "${inside[@]}")
fi
zarv_run_isolated "${inside[@]}"
