#!/usr/bin/env bash
# Runs the tests of a built tree ($ZARV_BUILD_DIR) with the services they
# need: the three ThreadSanitizer checks (unless ctest is filtered or
# ZARV_TSAN_CHECKS=0), then ctest. A failing part does not stop the others;
# every failure is listed at the end. Extra arguments go to ctest.
set -uo pipefail
here=$(dirname "$0")
source "$here/env.sh"
source "$here/services.sh"
zarv_start_avahi || exit 1
zarv_start_xvfb || exit 1

failures=()
# The engine-context concurrency test, the client's connection-lifetime and
# the server's publishing tests, and the updater's install panel under
# ThreadSanitizer (small separate builds over the libraries of the main build).
if [[ $# -eq 0 && "${ZARV_TSAN_CHECKS:-1}" != 0 ]]; then
  for area in context client app; do
    echo "== ThreadSanitizer: tests/$area/tsan"
    bash "$ZARV_ROOT/tests/$area/tsan/run.sh" || failures+=("ThreadSanitizer check tests/$area/tsan")
  done
fi

cd "$ZARV_BUILD_DIR"
failed_log=Testing/Temporary/LastTestsFailed.log
rm -f "$failed_log"
if ! ctest --output-on-failure --timeout "${ZARV_CTEST_TIMEOUT:-600}" -j "$(nproc)" "$@"; then
  if [[ -s "$failed_log" ]]; then
    while IFS= read -r line; do failures+=("${line#*:}"); done < "$failed_log"
  else
    failures+=("ctest (no test list)")
  fi
fi

if ((${#failures[@]})); then
  echo
  echo "FAILED (${#failures[@]}):"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "All tests passed."
