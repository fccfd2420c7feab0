#!/usr/bin/env bash
# Runs every fuzz target for a bounded time; a crash or sanitizer report fails the run.
set -euo pipefail
dir=$1; seconds=${2:-30}
shopt -s nullglob
for f in "$dir"/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$dir/corpus-$name"; mkdir -p "$corpus"
  seeds="fuzz/corpus/${name#fuzz_}"
  echo "fuzz: $name for ${seconds}s"
  args=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  "$f" -max_total_time="$seconds" -print_final_stats=0 "${args[@]}" 2>"$dir/$name.log" || { tail -50 "$dir/$name.log"; exit 1; }
  grep -E '^(Done|#[0-9]+ *DONE)' "$dir/$name.log" | tail -1 || true
done
