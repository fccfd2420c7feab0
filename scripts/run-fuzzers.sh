#!/usr/bin/env bash
# Runs every fuzz target for a bounded time; a crash or sanitizer report fails the run, and so
# does a target of fuzz/ that was not built (the stage never passes by running nothing).
#
#   scripts/run-fuzzers.sh <fuzz build dir> [seconds per target]
set -euo pipefail
dir=${1:?usage: scripts/run-fuzzers.sh <fuzz build dir> [seconds]}; seconds=${2:-30}
here=$(cd "$(dirname "$0")/.." && pwd)

# The targets are the fuzz_*.cpp sources; each must have its program in the build.
targets=()
for src in "$here"/fuzz/fuzz_*.cpp; do
  [ -e "$src" ] || continue
  targets+=("$(basename "$src" .cpp)")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz target found in $here/fuzz (fuzz_*.cpp)" >&2
  exit 1
fi
for name in "${targets[@]}"; do
  [ -x "$dir/fuzz/$name" ] || { echo "fuzz: $dir/fuzz/$name was not built" >&2; exit 1; }
done

# The targets run side by side, as many at once as there are cores: each is one process on
# one core, so they take the time of the slowest batch, not of all in turn.
jobs=${FUZZ_JOBS:-$(nproc)}
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "fuzz: $name for ${seconds}s"
  rm -f "$dir/$name.rc"
  (
    f="$dir/fuzz/$name"
    corpus="$dir/corpus-$name"; mkdir -p "$corpus"
    seeds="$here/fuzz/corpus/${name#fuzz_}"
    args=("$corpus")
    [ -d "$seeds" ] && args+=("$seeds")
    rc=0
    "$f" -max_total_time="$seconds" -print_final_stats=0 "${args[@]}" 2>"$dir/$name.log" || rc=$?
    echo "$rc" >"$dir/$name.rc"
  ) &
done
wait

status=0
for name in "${targets[@]}"; do
  rc=$(cat "$dir/$name.rc" 2>/dev/null || echo "no status")
  if [ "$rc" != 0 ]; then
    echo "fuzz: $name failed ($rc):" >&2
    tail -50 "$dir/$name.log" >&2
    status=1
    continue
  fi
  grep -E '^(Done|#[0-9]+ *DONE)' "$dir/$name.log" | tail -1 || true
done
[ "$status" = 0 ] || exit 1
echo "fuzz: ${#targets[@]} targets ran for ${seconds}s each"
