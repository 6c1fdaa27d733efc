#!/usr/bin/env bash
# Inside the test scripts' network namespace only the loopback interface is
# up: outside names and addresses fail at once, 127.0.0.1 answers.
set -uo pipefail
if [[ -z "${ZARV_NETNS:-}" ]]; then
  echo "not inside the test scripts' network namespace (scripts/test.sh makes it as root)"
  exit 77
fi
fail() { echo "FAIL: $*"; exit 1; }

links=$(ip -o link show | awk -F': ' '{ print $2 }' | tr '\n' ' ')
[[ "$links" == "lo " ]] || fail "interfaces other than lo: $links"
[[ -z "$(ip route show)" ]] || fail "a route leaves the machine: $(ip route show)"

# No route to any name server but the namespace's own on the loopback
# interface, where nothing listens unless a test records what reaches it: a
# lookup fails without waiting for an answer.
for server in $(awk '$1 == "nameserver" { print $2 }' /etc/resolv.conf); do
  if [[ "$server" == "${ZARV_TEST_NAMESERVER:-}" ]]; then
    [[ "$server" == 127.* ]] || fail "the namespace's name server $server is not a loopback address"
    continue
  fi
  if ip route get "$server" >/dev/null 2>&1; then fail "name server $server is reachable"; fi
done
if getent hosts updates.example; then fail "updates.example resolved"; fi

python3 - <<'PY' || fail "127.0.0.1 does not answer"
import socket
listener = socket.create_server(("127.0.0.1", 0))
client = socket.create_connection(listener.getsockname(), timeout=30)
peer, _ = listener.accept()
client.sendall(b"ping")
assert peer.recv(4) == b"ping"
PY
echo "loopback only"
