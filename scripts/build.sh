#!/usr/bin/env bash
# Configures (once) and builds everything into build/ (or $ZARV_BUILD_DIR).
# Extra arguments are passed to CMake's configure step. ZARV_BUILD_TARGETS
# (default: all) names the targets, built in one run of the build tool.
set -euo pipefail
source "$(dirname "$0")/lib/env.sh"
if [[ ! -f "$ZARV_BUILD_DIR/build.ninja" || $# -gt 0 ]]; then
  cmake -S "$ZARV_ROOT" -B "$ZARV_BUILD_DIR" -G Ninja "$@"
fi
# shellcheck disable=SC2086
cmake --build "$ZARV_BUILD_DIR" --target ${ZARV_BUILD_TARGETS:-all}
