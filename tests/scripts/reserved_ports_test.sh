#!/usr/bin/env bash
# The instrument's device port and its publisher stay bindable however many
# ephemeral ports the suite's sockets hold: in a namespace set up as the test
# scripts set up theirs, every ephemeral port is taken by a bound socket, and
# ports 50000 and 50001 still bind.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lib="$here/../../scripts/lib"
fail() { echo "FAIL: $*"; exit 1; }

if [[ -n "${ZARV_NETNS:-}" ]]; then
  reserved=$(cat /proc/sys/net/ipv4/ip_local_reserved_ports)
  python3 - "$reserved" <<'PY' || fail "the test namespace reserves '$reserved'"
import sys
ports = set()
for part in filter(None, sys.argv[1].split(",")):
    low, _, high = part.partition("-")
    ports.update(range(int(low), int(high or low) + 1))
assert {50000, 50001} <= ports
PY
fi

# Filling the range in the suite's own namespace would starve its other
# tests' connections: a namespace of its own, set up the same way.
if ! unshare --net true 2>/dev/null; then
  echo "a network namespace of its own needs root"
  exit 77
fi
unshare --net bash -c '
  set -euo pipefail
  ip link set lo up
  source "$1/reserve-ports.sh"
  zarv_reserve_device_ports
  python3 - <<"PY"
import errno, os, resource, socket
low, high = map(int, open("/proc/sys/net/ipv4/ip_local_port_range").read().split())
device = {50000, 50001}
# Every port of the range is held by a bound socket but the device ports and
# a few others, which then go to sockets bound to port 0 (as a client socket
# takes its port) until none is left: none of those may be a device port.
spare = set(range(low, high + 1, (high - low) // 8)[:8]) - device
# More ports than one process may hold descriptors: holders of slices.
per_holder = resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 64
wanted = [port for port in range(low, high + 1) if port not in device | spare]
holders = []
def hold(ports):
    hold_r, hold_w = os.pipe()
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(hold_w)
        os.close(ready_r)
        for _, other in holders:
            os.close(other)
        held = []
        for port in ports:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", port))
            held.append(s)
        os.write(ready_w, b"1")
        os.read(hold_r, 1)
        os._exit(0)
    os.close(hold_r)
    os.close(ready_w)
    holders.append((pid, hold_w))
    assert os.read(ready_r, 1) == b"1", "a holder could not bind its ports"
    os.close(ready_r)
try:
    for first in range(0, len(wanted), per_holder):
        hold(wanted[first:first + per_holder])
    taken, sockets = set(), []
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind(("127.0.0.1", 0))
        except OSError as error:
            assert error.errno == errno.EADDRINUSE, error
            break
        sockets.append(s)
        taken.add(s.getsockname()[1])
    assert not taken & device, "a socket bound to port 0 took device port %s" % sorted(taken & device)
    assert taken == spare, "port 0 gave %s, not the free %s" % (sorted(taken), sorted(spare))
    for port in sorted(device):
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", port))
        server.listen()
        sockets.append(server)
    print("ephemeral range %d-%d full; %d and %d bound" % (low, high, *sorted(device)))
finally:
    for pid, hold_w in holders:
        os.close(hold_w)
        os.waitpid(pid, 0)
PY
' _ "$lib" || fail "a device port was taken or could not be bound"
