# Sourced by netns-enter.sh: keeps the instrument's device port (50000) and
# its notification publisher (50001) out of the network namespace's ephemeral
# range, so that no client socket of the suite (connected or in TIME_WAIT)
# takes the local port a test's instrument binds next. The setting belongs to
# the namespace alone.
ZARV_DEVICE_PORTS=50000-50001

zarv_reserve_device_ports() {
  local current
  current=$(cat /proc/sys/net/ipv4/ip_local_reserved_ports)
  echo "${current:+$current,}$ZARV_DEVICE_PORTS" > /proc/sys/net/ipv4/ip_local_reserved_ports
}
