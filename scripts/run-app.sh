#!/usr/bin/env bash
# Starts the application in its desktop window. Without a display ($DISPLAY or
# $WAYLAND_DISPLAY) it runs under a virtual X display (Xvfb) with a session bus of its own,
# and says so: the window then exists but nobody sees it.
set -euo pipefail
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  if command -v xvfb-run >/dev/null; then
    echo "run-app: no display found; starting the application under Xvfb (a virtual display, the window is not visible)"
    bus=()
    if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
      bus=(dbus-run-session --)
    fi
    # Nobody reads the accessibility tree of an invisible window.
    export NO_AT_BRIDGE=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "${bus[@]}" "$@"
  fi
  echo "run-app: no display found and xvfb-run is missing; the application runs on the headless shell"
fi
exec "$@"
