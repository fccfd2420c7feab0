#!/usr/bin/env bash
# The end-to-end tests in two runs side by side, each half in a run of its own (run.sh: its
# own display, bus, keyring, service and network), so a test waiting on the program leaves
# the cores to the other half. Prints each half's output whole, then fails if either failed.
#
#   tests/e2e/halves.sh <build dir>
set -uo pipefail

build=${1:?usage: tests/e2e/halves.sh <build dir>}
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/quorvanel-e2e-halves-XXXXXX")
trap 'rm -rf "$out"' EXIT

QV_E2E_HALF=1 bash "$here/run.sh" "$build" >"$out/1.log" 2>&1 &
first=$!
QV_E2E_HALF=2 bash "$here/run.sh" "$build" >"$out/2.log" 2>&1 &
second=$!
wait "$first"
status1=$?
wait "$second"
status2=$?

for half in 1 2; do
  echo "==== e2e, half $half of 2"
  cat "$out/$half.log"
done
if [ $status1 -ne 0 ] || [ $status2 -ne 0 ]; then
  echo "e2e: half 1 exited $status1, half 2 exited $status2" >&2
  exit 1
fi
