# Sourced by tests/<area>/tsan/run.sh: zarv_tsan_build TARGET... configures the
# ThreadSanitizer build of tests/tsan in $ZARV_BUILD_DIR/tsan (once, over that
# main build) and builds the targets there; with ZARV_TSAN_BUILT=1 (the suite
# built every check's program beforehand) it only names the folder. Sets
# zarv_tsan_dir to the folder.
zarv_tsan_build() {
  local main_build=${ZARV_BUILD_DIR:?ZARV_BUILD_DIR must name the main build}
  zarv_tsan_dir="$main_build/tsan"
  [[ "${ZARV_TSAN_BUILT:-0}" != 1 ]] || return 0
  if [[ ! -f "$zarv_tsan_dir/build.ninja" ]]; then
    cmake -S "$(dirname "${BASH_SOURCE[0]}")" -B "$zarv_tsan_dir" -G Ninja -DZARV_MAIN_BUILD="$main_build" >/dev/null
  fi
  cmake --build "$zarv_tsan_dir" --target "$@"
}

# Whether the main build has the updater application that the app check needs.
zarv_tsan_app_available() {
  [[ -f "${ZARV_BUILD_DIR:?}/Products/Common/Applications/Source/generated/BinaryDataTable.cpp" ]]
}
