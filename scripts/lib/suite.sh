#!/usr/bin/env bash
# Runs the tests of a built tree ($ZARV_BUILD_DIR) with the services they
# need: the three ThreadSanitizer checks (unless ctest is filtered or
# ZARV_TSAN_CHECKS=0), then ctest. A failing part does not stop the others;
# every failure is listed at the end. Extra arguments go to ctest.
# Sourced, it only defines zarv_suite_once (stress.sh repeats it).

# Runs "$@" with its output in file $1, or on the terminal when $1 is empty.
zarv_logged() {
  local log=$1
  shift
  if [[ -n "$log" ]]; then "$@" >"$log" 2>&1; else "$@"; fi
}

# The ThreadSanitizer checks: one build of their three programs (so that no
# check's link or run waits for another's compile), then the three runs side
# by side and beside ctest, since they mostly wait on their threads.
# zarv_tsan_start LOG_PREFIX builds and starts them; zarv_tsan_finish waits for
# them and adds their failures. Each run's output goes to
# LOG_PREFIX-tsan-<area>.log, or to the terminal after all have ended.
zarv_tsan_start() {
  local logs=$1 area
  local -a targets=(context_tsan_tests client_tsan_tests)
  zarv_tsan_areas=(context client app)
  zarv_tsan_pids=()
  zarv_tsan_logs=$logs
  (source "$ZARV_ROOT/tests/tsan/configure.sh"
   zarv_tsan_app_available && targets+=(app_tsan_tests)
   [[ -n "$logs" ]] || echo "== ThreadSanitizer build: ${targets[*]}"
   zarv_logged "${logs:+$logs-tsan-build.log}" zarv_tsan_build "${targets[@]}") || {
    zarv_failures+=("ThreadSanitizer build")
    zarv_tsan_areas=()
    return
  }
  zarv_tsan_out=${logs:-$(mktemp -d)/check}
  for area in "${zarv_tsan_areas[@]}"; do
    ZARV_TSAN_BUILT=1 bash "$ZARV_ROOT/tests/$area/tsan/run.sh" >"$zarv_tsan_out-tsan-$area.log" 2>&1 &
    zarv_tsan_pids+=($!)
  done
}

zarv_tsan_finish() {
  local i area
  ((${#zarv_tsan_areas[@]})) || return 0
  for i in "${!zarv_tsan_areas[@]}"; do
    area=${zarv_tsan_areas[$i]}
    wait "${zarv_tsan_pids[$i]}" || zarv_failures+=("ThreadSanitizer check tests/$area/tsan")
    if [[ -z "$zarv_tsan_logs" ]]; then
      echo "== ThreadSanitizer: tests/$area/tsan"
      cat "$zarv_tsan_out-tsan-$area.log"
    fi
  done
  [[ -n "$zarv_tsan_logs" ]] || rm -rf "$(dirname "$zarv_tsan_out")"
  zarv_tsan_areas=()
}

# One pass of the suite: zarv_suite_once LOG_PREFIX [ctest arguments]. With a
# prefix, each part's output goes to LOG_PREFIX-<part>.log instead of the
# terminal. Sets zarv_failures to the failed tests and checks.
zarv_suite_once() {
  local logs=$1 area line
  shift
  zarv_failures=()
  # The engine-context concurrency test, the client's connection-lifetime and
  # the server's publishing tests, and the updater's install panel under
  # ThreadSanitizer (small separate builds over the libraries of the main build).
  zarv_tsan_areas=()
  if [[ $# -eq 0 && "${ZARV_TSAN_CHECKS:-1}" != 0 ]]; then
    zarv_tsan_start "$logs"
  fi
  # Twice as many tests as cores: most of a test's time is spent waiting for
  # replies, timeouts and other processes, not computing.
  local failed_log="$ZARV_BUILD_DIR/Testing/Temporary/LastTestsFailed.log"
  rm -f "$failed_log"
  if ! zarv_logged "${logs:+$logs-ctest.log}" ctest --test-dir "$ZARV_BUILD_DIR" --output-on-failure \
       --timeout "${ZARV_CTEST_TIMEOUT:-600}" -j "$(($(nproc) * 2))" "$@"; then
    if [[ -s "$failed_log" ]]; then
      while IFS= read -r line; do zarv_failures+=("${line#*:}"); done < "$failed_log"
    else
      zarv_failures+=("ctest (no test list)")
    fi
  fi
  zarv_tsan_finish
}

[[ "${BASH_SOURCE[0]}" == "$0" ]] || return 0

set -uo pipefail
here=$(dirname "$0")
source "$here/env.sh"
source "$here/services.sh"
zarv_start_avahi || exit 1
zarv_start_xvfb || exit 1

zarv_suite_once "" "$@"
if ((${#zarv_failures[@]})); then
  echo
  echo "FAILED (${#zarv_failures[@]}):"
  printf '  %s\n' "${zarv_failures[@]}"
  exit 1
fi
echo "All tests passed."
