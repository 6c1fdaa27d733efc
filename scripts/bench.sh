#!/usr/bin/env bash
# Builds and runs every benchmark (by hand; never part of the test suite).
set -euo pipefail
here=$(dirname "$0")
bash "$here/setup.sh"
source "$here/lib/env.sh"
bash "$here/build.sh"
cmake --build "$ZARV_BUILD_DIR" --target benchmarks
for b in "$ZARV_BUILD_DIR"/bench/*/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
