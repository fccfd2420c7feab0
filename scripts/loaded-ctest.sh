#!/usr/bin/env bash
# Runs the unit suites again and again while every core is kept busy by another process,
# to find tests that hope for timing instead of waiting for what they need.
#
#   scripts/loaded-ctest.sh [BUILD_DIR] [RUNS] [-- CTEST_ARGS...]
#
# BUILD_DIR defaults to build/test, RUNS to 10. Starts one busy loop per core, runs
# `ctest -j <2 x cores>` RUNS times (the output of each failed run is kept in
# BUILD_DIR/loaded-ctest-N.log), stops the loops, prints one line per run and exits non-zero
# when any run failed.
set -u

build=${1:-build/test}
runs=${2:-10}
shift $(($# < 2 ? $# : 2))
[ "${1:-}" = "--" ] && shift
cores=$(nproc)

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${loops[@]}" 2>/dev/null
}
trap stop_loops EXIT
for _ in $(seq "$cores"); do
  (while :; do :; done) &
  loops+=($!)
done

failed=0
for run in $(seq "$runs"); do
  log="$build/loaded-ctest-$run.log"
  start=$SECONDS
  if (cd "$build" && ctest -j $((2 * cores)) --output-on-failure "$@") >"$log" 2>&1; then
    echo "run $run: passed in $((SECONDS - start)) s"
    rm -f "$log"
  else
    failed=$((failed + 1))
    echo "run $run: FAILED in $((SECONDS - start)) s: $(grep -E '^\s*[0-9]+ - ' "$log" | tr -s ' ' | paste -sd, -) (see $log)"
  fi
done
echo "$((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
