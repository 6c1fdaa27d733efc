#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# (inside a private network namespace when the user may make one).
# Extra arguments go to ctest (for example -R Md5); with them the
# ThreadSanitizer checks are skipped.
set -euo pipefail
here=$(dirname "$0")
source "$here/lib/env.sh"
source "$here/lib/isolate.sh"
zarv_isolation_notice
bash "$here/setup.sh"
# The one-way layers of the tree (core/LAYERS and the areas' own LAYERS): fails on an upward include.
python3 "$here/check-layers.py"
# The ThreadSanitizer checks' programs build with the rest, in one schedule.
if [[ $# -eq 0 && "${ZARV_TSAN_CHECKS:-1}" != 0 ]]; then
  ZARV_BUILD_TARGETS="all zarv_tsan_checks" bash "$here/build.sh"
else
  bash "$here/build.sh"
fi
zarv_run_isolated bash "$here/lib/suite.sh" "$@"
