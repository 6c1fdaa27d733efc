# Sourced by test.sh and run.sh: starts what the tests or the program need and
# stops exactly what it started (by pid) when the calling script exits.
ZARV_STARTED_PIDS=()
ZARV_TEMP_FILES=()

zarv_stop_services() {
  local pid
  for pid in "${ZARV_STARTED_PIDS[@]:-}"; do
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  done
  rm -f "${ZARV_TEMP_FILES[@]:-}"
}
trap zarv_stop_services EXIT

# A virtual display when there is none.
zarv_start_xvfb() {
  if [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n
  for n in $(seq 99 120); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    ZARV_STARTED_PIDS+=($!)
    export DISPLAY=":$n"
    local i
    for i in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
    echo "Xvfb on :$n did not come up" >&2
    return 1
  done
  echo "no free display number for Xvfb" >&2
  return 1
}

avahi_ready() {
  dbus-send --system --dest=org.freedesktop.Avahi --print-reply / \
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'
}

# A system bus and an avahi-daemon bound to the loopback interface only, unless
# one already answers. mDNS traffic never leaves the machine.
zarv_start_avahi() {
  if avahi_ready; then return 0; fi
  if [[ $(id -u) -ne 0 ]]; then
    echo "avahi-daemon is not running and starting it needs root; DNS-SD tests will fail" >&2
    return 0
  fi
  if ! dbus-send --system --dest=org.freedesktop.DBus --print-reply / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    mkdir -p /run/dbus
    rm -f /run/dbus/pid
    local dbus_pid
    dbus_pid=$(dbus-daemon --system --fork --print-pid)
    ZARV_STARTED_PIDS+=("$dbus_pid")
  fi
  local conf
  conf=$(mktemp /tmp/zarv-avahi.XXXXXX.conf)
  ZARV_TEMP_FILES+=("$conf")
  printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' > "$conf"
  rm -f /run/avahi-daemon/pid
  avahi-daemon -D -f "$conf"
  local i
  for i in $(seq 1 100); do
    if avahi_ready; then
      [[ -f /run/avahi-daemon/pid ]] && ZARV_STARTED_PIDS+=("$(cat /run/avahi-daemon/pid)")
      return 0
    fi
    sleep 0.1
  done
  echo "avahi-daemon did not become ready" >&2
  return 1
}
