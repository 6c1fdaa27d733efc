# Sourced by test.sh, sanitize.sh and stress.sh: runs the tests inside a
# private network namespace with only the loopback interface up, so that no
# test can reach beyond the machine, not even with a name lookup. Making the
# namespace needs root; without it the tests run in the machine's network.

zarv_can_isolate() {
  [[ -n "${ZARV_NETNS:-}" ]] || unshare --net --mount true 2>/dev/null
}

# One line on where the tests run.
zarv_isolation_notice() {
  if zarv_can_isolate; then
    echo "Tests run in a private network namespace: loopback only, nothing reaches beyond the machine."
  else
    echo "No private network namespace (unshare needs root here): tests run in the machine's own network."
  fi
}

# Runs a command inside the namespace (or as it is, see above).
zarv_run_isolated() {
  if [[ -n "${ZARV_NETNS:-}" ]] || ! zarv_can_isolate; then
    "$@"
    return
  fi
  unshare --net --mount --propagation private -- bash "$ZARV_ROOT/scripts/lib/netns-enter.sh" "$@"
}
