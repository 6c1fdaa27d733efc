# Sourced by tests/<area>/tsan/run.sh: zarv_tsan_build TARGET... builds those
# programs of the ThreadSanitizer checks in the main build ($ZARV_BUILD_DIR,
# configured, whose folder tsan/ holds them); with ZARV_TSAN_BUILT=1 (the suite
# built every check's program beforehand) it only names the folder. Sets
# zarv_tsan_dir to the folder.
zarv_tsan_build() {
  local main_build=${ZARV_BUILD_DIR:?ZARV_BUILD_DIR must name the main build}
  zarv_tsan_dir="$main_build/tsan"
  [[ "${ZARV_TSAN_BUILT:-0}" != 1 ]] || return 0
  cmake --build "$main_build" --target "$@"
}

# Whether the main build has the updater application that the app check needs.
zarv_tsan_app_available() {
  grep -q '^build app_tsan_tests: phony' "${ZARV_BUILD_DIR:?}/build.ninja" 2>/dev/null
}
