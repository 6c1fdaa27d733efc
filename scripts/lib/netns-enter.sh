#!/usr/bin/env bash
# Runs in a fresh network and mount namespace (see isolate.sh): brings the
# loopback interface up and gives the namespace a system bus and an
# avahi-daemon of its own (their sockets are files under /run), then runs the
# command.
set -euo pipefail
ip link set lo up
for dir in /run/dbus /run/avahi-daemon; do
  mkdir -p "$dir"
  mount -t tmpfs -o mode=0755 tmpfs "$dir"
done
export ZARV_NETNS=1
exec "$@"
