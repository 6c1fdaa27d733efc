#!/usr/bin/env bash
# Runs in a fresh network and mount namespace (see isolate.sh): brings the
# loopback interface up and gives the namespace a system bus and an
# avahi-daemon of its own (their sockets are files under /run), then runs the
# command.
set -euo pipefail
ip link set lo up
source "$(dirname "$0")/reserve-ports.sh"
zarv_reserve_device_ports
for dir in /run/dbus /run/avahi-daemon; do
  mkdir -p "$dir"
  mount -t tmpfs -o mode=0755 tmpfs "$dir"
done
# Name lookups go to a name server address on the loopback interface, where
# nothing answers unless a test listens there to see what reaches it.
export ZARV_TEST_NAMESERVER=127.83.78.53
mkdir -p /run/zarv-resolv
mount -t tmpfs -o mode=0755 tmpfs /run/zarv-resolv
printf 'nameserver %s\noptions timeout:1 attempts:1\n' "$ZARV_TEST_NAMESERVER" > /run/zarv-resolv/resolv.conf
if ! mount --bind /run/zarv-resolv/resolv.conf /etc/resolv.conf 2>/dev/null; then
  echo "note: /etc/resolv.conf could not be replaced in the test namespace" >&2
  unset ZARV_TEST_NAMESERVER
fi
export ZARV_NETNS=1
exec "$@"
