#!/usr/bin/env bash
# Runs the suite N times in a row while the machine is loaded (one busy
# stress-ng process per core, or ZARV_STRESS_LOAD of them), inside the private
# network namespace of test.sh, and prints the tests that failed with their
# counts. Without ctest arguments every run includes the three ThreadSanitizer
# checks; with them (for example -R 'PeerLimits|Smoother') only those tests run.
# Each run's output is kept in $ZARV_BUILD_DIR/stress/.
#   bash scripts/stress.sh N [ctest arguments]
set -euo pipefail
here=$(dirname "$0")
source "$here/lib/env.sh"

if [[ "${1:-}" == --inside ]]; then
  shift
  runs=$1
  shift
  source "$here/lib/services.sh"
  source "$here/lib/suite.sh"
  zarv_start_avahi
  zarv_start_xvfb
  load=${ZARV_STRESS_LOAD:-$(nproc)}
  if ((load > 0)); then
    stress-ng --cpu "$load" --timeout 0 --quiet &
    ZARV_STARTED_PIDS+=($!)
  fi
  logs="$ZARV_BUILD_DIR/stress"
  rm -rf "$logs"
  mkdir -p "$logs"
  declare -A counts=()
  for ((run = 1; run <= runs; ++run)); do
    start=$SECONDS
    ZARV_CTEST_TIMEOUT=600 zarv_suite_once "$logs/run$run" "$@"
    failures=("${zarv_failures[@]}")
    total=$(grep -o 'tests failed out of [0-9]*' "$logs/run$run-ctest.log" | grep -o '[0-9]*$' || true)
    echo "run $run/$runs: ${#failures[@]} failed of ${total:-?} tests$([[ $# -eq 0 ]] && echo ' and 3 ThreadSanitizer checks') ($((SECONDS - start)) s)"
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
  echo "No failure in $runs runs under a load of $load busy processes."
  exit 0
fi

runs=${1:-}
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bash scripts/stress.sh N [ctest arguments]" >&2
  exit 2
fi
shift
source "$here/lib/isolate.sh"
zarv_isolation_notice
bash "$here/setup.sh"
bash "$here/build.sh"
zarv_run_isolated bash "$here/stress.sh" --inside "$runs" "$@"
