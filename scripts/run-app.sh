#!/usr/bin/env bash
# Starts the application in its desktop window. Without a display ($DISPLAY or
# $WAYLAND_DISPLAY) it runs under a virtual X display (Xvfb) with a session bus of its own,
# and says so: the window then exists but nobody sees it.
set -euo pipefail

# The local cloud service the interface uses by default: started here unless one already
# answers on its address, and stopped when the application ends.
service_port="${QV_DEVSERVICE_PORT:-8787}"
service_url="http://127.0.0.1:$service_port"
devservice="$(cd "$(dirname "$0")/.." && pwd)/devservice/dist/src/main.js"
answers() { (exec 3<>"/dev/tcp/127.0.0.1/$service_port") 2>/dev/null; }
if [ -f "$devservice" ] && ! answers; then
  log="${XDG_STATE_HOME:-$HOME/.local/state}/dev.quorvanel.desktop/devservice.log"
  mkdir -p "$(dirname "$log")"
  node "$devservice" >>"$log" 2>&1 &
  service_pid=$!
  trap 'kill "$service_pid" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do answers && break; sleep 0.1; done
  answers && echo "run-app: local service on $service_url (log $log)" || echo "run-app: the local service did not start; see $log"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if command -v xvfb-run >/dev/null; then
    echo "run-app: no display found; starting the application under Xvfb (a virtual display, the window is not visible)"
    bus=()
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
      bus=(dbus-run-session --)
    fi
    # Nobody reads the accessibility tree of an invisible window.
    export NO_AT_BRIDGE=1
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "${bus[@]}" "$@"
    exit
  fi
  echo "run-app: no display found and xvfb-run is missing; the application runs on the headless shell"
fi
"$@"
