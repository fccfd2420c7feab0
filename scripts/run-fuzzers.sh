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

for name in "${targets[@]}"; do
  f="$dir/fuzz/$name"
  corpus="$dir/corpus-$name"; mkdir -p "$corpus"
  seeds="$here/fuzz/corpus/${name#fuzz_}"
  echo "fuzz: $name for ${seconds}s"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  "$f" -max_total_time="$seconds" -print_final_stats=0 "${args[@]}" 2>"$dir/$name.log" || { tail -50 "$dir/$name.log"; exit 1; }
  grep -E '^(Done|#[0-9]+ *DONE)' "$dir/$name.log" | tail -1 || true
done
echo "fuzz: ${#targets[@]} targets ran for ${seconds}s each"
