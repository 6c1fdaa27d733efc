#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# (inside a private network namespace when the user may make one).
# Extra arguments go to ctest (for example -R Md5); with them the
# ThreadSanitizer checks are skipped.
set -euo pipefail
here=$(dirname "$0")
source "$here/env.sh"
source "$here/isolate.sh"
zarv_isolation_notice
bash "$here/setup.sh"
# The one-way layers of the tree (core/LAYERS): fails on an upward include.
python3 "$here/check-layers.py"
bash "$here/build.sh"
zarv_run_isolated bash "$here/suite.sh" "$@"
