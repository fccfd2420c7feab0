#!/usr/bin/env bash
# Starts the application in its desktop window. Without a display ($DISPLAY or
# $WAYLAND_DISPLAY) it runs under a virtual X display (Xvfb) with a session bus of its own,
# and says so: the window then exists but nobody sees it.
#
# The local cloud service comes first: ours already running on its port is used; a port held
# by another program gets ours on a free port instead. The address chosen goes to the
# application in QV_LOCAL_SERVICE_URL (its "Local Dev" server follows it), and a service
# started here is stopped when the application ends.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# The Node that scripts/install-deps.sh installed when the machine's is too old.
if [ -x "$root/build/node/bin/node" ]; then export PATH="$root/build/node/bin:$PATH"; fi

service_port="${QV_DEVSERVICE_PORT:-8787}"
devservice="$root/devservice/dist/src/main.js"
state="${XDG_STATE_HOME:-$HOME/.local/state}/dev.quorvanel.desktop"
log="$state/devservice.log"

# Who answers on 127.0.0.1:$1: "ours" (the service's identity route names it), "other" or
# "none". One plain HTTP request, bounded in time.
who_answers() {
  local port=$1 reply
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo none; return; }
  reply=$(timeout 3 bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$1" || exit 1
    printf "GET /identity HTTP/1.0\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n" "$1" >&3
    cat <&3' _ "$port" 2>/dev/null || true)
  case "$reply" in
    *'"service":"quorvanel-devservice"'*) echo ours ;;
    *) echo other ;;
  esac
}

service_pid=""
# Starts ours on port $1 (0: any free one) and sets service_url from the line it says.
start_service() {
  mkdir -p "$state"
  [ -f "$log" ] && mv -f "$log" "$log.1"
  node "$devservice" --port "$1" >"$log" 2>&1 &
  service_pid=$!
  local line
  for _ in $(seq 200); do
    line=$(grep -o 'listening on http://[^ ]*' "$log" 2>/dev/null | head -n1 || true)
    if [ -n "$line" ]; then
      service_url=${line#listening on }
      return 0
    fi
    kill -0 "$service_pid" 2>/dev/null || { service_pid=""; return 1; }
    sleep 0.05
  done
  return 1
}
stop_service() { if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi; }
trap stop_service EXIT

service_url="http://127.0.0.1:$service_port"
if [ -f "$devservice" ]; then
  case "$(who_answers "$service_port")" in
    ours)
      echo "run-app: the local service already runs on $service_url"
      ;;
    other)
      echo "run-app: another program holds 127.0.0.1:$service_port; starting the local service on a free port"
      start_service 0 || { echo "run-app: the local service did not start; see $log" >&2; exit 1; }
      ;;
    none)
      # Taken between the look and the start: a free port then.
      start_service "$service_port" || start_service 0 ||
        { echo "run-app: the local service did not start; see $log" >&2; exit 1; }
      ;;
  esac
  [ -n "$service_pid" ] && echo "run-app: local service on $service_url (log $log)"
  export QV_LOCAL_SERVICE_URL="$service_url"
else
  echo "run-app: the local service is not built (make devservice); the interface expects it on $service_url"
fi
echo "run-app: application log in ${XDG_STATE_HOME:-$HOME/.local/state}/dev.quorvanel.desktop/logs; settings in ${XDG_CONFIG_HOME:-$HOME/.config}/dev.quorvanel.desktop"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if command -v xvfb-run >/dev/null; then
    echo "run-app: no display found; starting the application under Xvfb (a virtual display, the window is not visible)"
    bus=()
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
      bus=(dbus-run-session --)
    fi
    # Nobody reads the accessibility tree of an invisible window.
    export NO_AT_BRIDGE=1
    status=0
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "${bus[@]}" "$@" || status=$?
    exit $status
  fi
  echo "run-app: no display found and xvfb-run is missing; the application runs on the headless shell"
fi
status=0
"$@" || status=$?
exit $status
