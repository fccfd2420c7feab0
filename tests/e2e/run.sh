#!/usr/bin/env bash
# End-to-end tests of the real program: starts a virtual display (Xvfb) with a window
# manager (openbox), a private session bus with a GNOME Keyring daemon, the local cloud
# service, a stand-in for the user's browser and WebKitWebDriver, then runs
# tests/e2e/app_test.py, which starts build/<dir>/quorvanel through the driver and talks to
# its page.
#
#   tests/e2e/run.sh <build dir>
#   QV_E2E_ONLY=sign_in tests/e2e/run.sh build/test     # the tests whose name holds "sign_in"
#   QV_E2E_ONLY="sign_in|marketplace" ...                 # or any of several parts
#   QV_E2E_KEEP_LOGS=/tmp/e2e-logs tests/e2e/run.sh ...  # keeps the logs of the run
#
# Everything it starts lives in one temporary directory (its own XDG folders, runtime
# directory and keyring) and is stopped on exit, however the run ends. Every wait is bounded.
# The run has a network of its own where the machine allows, so the run's local cloud service
# takes the one port the page's policy admits (8787) in a network no other program shares:
# a developer's service or another run on 8787 is never met.
#
# It prints passed, failed and skipped tests. A test that cannot have what it needs (window
# manager, keyring, service) fails, naming it; a skip fails the run too, unless QV_ALLOW_SKIP=1
# (never under CI=true).
set -euo pipefail

if [ -z "${QV_E2E_NETWORK:-}" ]; then
  # Root needs no user namespace; an ordinary user maps itself (util-linux 2.39 and later) or,
  # with Debian 12's 2.38, maps itself to root inside the namespace.
  for ns in "--net" "--user --map-current-user --net" "--user --map-root-user --net"; do
    # shellcheck disable=SC2086 # the options are separate words
    if unshare $ns ip link set lo up 2>/dev/null; then
      # shellcheck disable=SC2086
      exec unshare $ns -- env QV_E2E_NETWORK=own bash "$0" "$@"
    fi
  done
  export QV_E2E_NETWORK=shared
fi
if [ "$QV_E2E_NETWORK" = own ]; then ip link set lo up; fi

build=${1:?usage: tests/e2e/run.sh <build dir>}
binary=$(realpath "$build/quorvanel")
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$binary" ] || { echo "e2e: $binary is missing; build it first" >&2; exit 1; }
for tool in Xvfb WebKitWebDriver dbus-daemon python3; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvanel-e2e-XXXXXX")
pids=()
cleanup() {
  local status=$?
  # The program instances the driver started carry our run's marker.
  python3 "$here/app_test.py" --kill-marked "$work" >/dev/null 2>&1 || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  if [ $status -ne 0 ] && [ -d "$work" ]; then
    echo "e2e: logs of the failed run:" >&2
    for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 40 "$log" >&2; }; done
  fi
  if [ -n "${QV_E2E_KEEP_LOGS:-}" ]; then mkdir -p "$QV_E2E_KEEP_LOGS" && cp "$work"/*.log "$QV_E2E_KEEP_LOGS"/ 2>/dev/null || true; fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT INT TERM

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

mkdir -p "$work"/{config,data,state,cache,runtime,home}
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
export QV_E2E_MARKER="$work"
# GTK and WebKit keep internal caches for the life of the process; leak reports at exit
# would only be theirs.
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
unset WAYLAND_DISPLAY
export NO_AT_BRIDGE=1  # no accessibility bus on the private session bus

# --- virtual display
# Runs side by side (halves.sh) start their servers one at a time: two servers started at
# once can both take display 0, each in its own network, and then fight over the keymap file
# the display's number names.
exec 4>"${TMPDIR:-/tmp}/quorvanel-e2e-display.lock"
flock -w 60 4 || { echo "e2e: another run held the display lock for 60 s" >&2; exit 1; }
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 4>&- &
pids+=($!)
wait_for 15 test -s "$work/display" || { echo "e2e: Xvfb did not start" >&2; exit 1; }
exec 4>&-
export DISPLAY=":$(head -n1 "$work/display")"

# --- a window manager: it names the active window, which the program follows
export QV_E2E_WM="" QV_E2E_NO_WM=""
if command -v openbox >/dev/null; then
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
  if wait_for 30 wm_up; then QV_E2E_WM=openbox; else QV_E2E_NO_WM="openbox did not start within 30 s"; fi
else
  QV_E2E_NO_WM="openbox is missing (scripts/install-deps.sh installs it)"
fi
[ -z "$QV_E2E_NO_WM" ] || echo "e2e: $QV_E2E_NO_WM" >&2
# A window that prints the keys it receives (built with the unit tests).
export QV_E2E_TEST_WINDOW="$(dirname "$binary")/tests/x11_test_window"

# --- session bus and keyring (the tests that need them fail, saying why, without them)
export QV_E2E_KEYRING="" QV_E2E_NO_KEYRING=""
if command -v gnome-keyring-daemon >/dev/null; then
  dbus-daemon --session --nofork --address="unix:path=$work/runtime/bus" --print-address=1 \
    >"$work/bus.address" 2>"$work/dbus.log" &
  pids+=($!)
  if wait_for 15 test -s "$work/bus.address"; then
    export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus.address")
    printf 'e2e-keyring-password' | gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$work/keyring.log" 2>&1 &
    pids+=($!)
    secrets_up() {
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
    }
    if wait_for 30 secrets_up; then QV_E2E_KEYRING=1; else QV_E2E_NO_KEYRING="the keyring daemon did not come up within 30 s"; fi
  else
    QV_E2E_NO_KEYRING="no session bus could be started (dbus-daemon)"
  fi
else
  QV_E2E_NO_KEYRING="gnome-keyring-daemon is missing (scripts/install-deps.sh installs it)"
fi
if [ -z "$QV_E2E_KEYRING" ]; then echo "e2e: $QV_E2E_NO_KEYRING" >&2; unset DBUS_SESSION_BUS_ADDRESS; fi

# --- the local cloud service, on the address the page's policy admits, in this run's network
export QV_E2E_SERVICE="" QV_E2E_NO_SERVICE=""
service_js="$here/../../devservice/dist/src/main.js"
service_answers() { (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null; }
if ! command -v node >/dev/null; then
  QV_E2E_NO_SERVICE="node is missing (scripts/install-deps.sh installs it)"
elif [ ! -f "$service_js" ]; then
  QV_E2E_NO_SERVICE="the local service is not built: $service_js is missing (make devservice)"
elif [ "$QV_E2E_NETWORK" != own ]; then
  # The interface reaches the local service only on 127.0.0.1:8787: in the shared network
  # that port may be anyone's, and a run must never talk to another program's service.
  QV_E2E_NO_SERVICE="no network of its own could be made (unshare --net), and the interface reaches the local service only on 127.0.0.1:8787, which this run will not share"
elif service_answers; then
  QV_E2E_NO_SERVICE="something answers on 127.0.0.1:8787 in the run's own network"
else
  # The assistant's model: a stand-in speaking the chat-completions protocol, scripted by the tests.
  export QV_E2E_MODEL=""
  node "$here/../../devservice/dist/test/model_standin.js" --serve >"$work/model.log" 2>&1 &
  pids+=($!)
  if wait_for 30 grep -q "listening on" "$work/model.log"; then
    QV_E2E_MODEL=$(sed -n 's/^model stand-in: listening on //p' "$work/model.log" | head -n1)
  fi
  # Every test signs in as an account of its own, all from this one local account.
  QV_ASSISTANT_URL="$QV_E2E_MODEL" QV_ASSISTANT_MODEL=standin QV_DEVSERVICE_NEW_ACCOUNTS_PER_DAY=100 \
    node "$service_js" --port 8787 --db "$work/devservice.sqlite" >"$work/devservice.log" 2>&1 &
  pids+=($!)
  if wait_for 30 service_answers; then QV_E2E_SERVICE=http://127.0.0.1:8787; else QV_E2E_NO_SERVICE="the local service did not start within 30 s (devservice.log)"; fi
fi
[ -z "$QV_E2E_NO_SERVICE" ] || echo "e2e: $QV_E2E_NO_SERVICE" >&2

# --- the user's browser: notes each address the program asks it to open
export QV_E2E_OPENED="$work/opened"
mkdir -p "$XDG_DATA_HOME/applications"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$QV_E2E_OPENED" >"$work/browser"
chmod +x "$work/browser"
printf '[Desktop Entry]\nType=Application\nName=e2e browser\nExec=%s %%u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n' \
  "$work/browser" >"$XDG_DATA_HOME/applications/e2e-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

# --- the driver
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
pids+=($!)

timeout 600 python3 "$here/app_test.py" --driver "http://127.0.0.1:$port" --binary "$binary" --work "$work"
