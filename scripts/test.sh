#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Extra arguments go to ctest (for example -R Md5).
set -euo pipefail
here=$(dirname "$0")
bash "$here/setup.sh"
source "$here/env.sh"
# The one-way layers of the tree (core/LAYERS): fails on an upward include.
python3 "$here/check-layers.py"
bash "$here/build.sh"
source "$here/services.sh"
zarv_start_avahi
zarv_start_xvfb
# The engine-context concurrency test, the client's connection-lifetime and
# the server's publishing tests, and the updater's install panel under
# ThreadSanitizer (small separate builds over the libraries above); skipped
# when ctest is filtered.
if [[ $# -eq 0 ]]; then
  bash "$ZARV_ROOT/tests/context/tsan/run.sh"
  bash "$ZARV_ROOT/tests/client/tsan/run.sh"
  bash "$ZARV_ROOT/tests/app/tsan/run.sh"
fi
cd "$ZARV_BUILD_DIR"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
