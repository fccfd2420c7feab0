#!/usr/bin/env python3
"""Runs every benchmark program and prints one table: each figure beside its goal.

Plain programs append their rows to the file named by QV_BENCH_ROWS; Google Benchmark
programs write JSON, one row per benchmark (time per iteration, no goal of their own).
Each program's own output goes to a log beside the build, named at the end."""
import json
import os
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
bench_dir = os.path.join(build, "bench")
log_path = os.path.join(build, "bench.log")
rows = []
with open(log_path, "w") as log, tempfile.TemporaryDirectory() as tmp:
    for name in sorted(os.listdir(bench_dir)):
        path = os.path.join(bench_dir, name)
        if not name.startswith("bench_") or not os.access(path, os.X_OK) or os.path.isdir(path):
            continue
        short = name[len("bench_"):].removesuffix("_bench")
        row_file = os.path.join(tmp, name + ".tsv")
        json_file = os.path.join(tmp, name + ".json")
        print(f"running {name} ...", file=sys.stderr, flush=True)
        env = dict(os.environ, QV_BENCH_ROWS=row_file)
        log.write(f"==== {name}\n")
        log.flush()
        code = subprocess.call([path, "--benchmark_format=json", f"--benchmark_out={json_file}",
                                "--benchmark_out_format=json"], stdout=log, stderr=log, env=env)
        if os.path.exists(row_file):
            with open(row_file) as f:
                for line in f:
                    parts = line.rstrip("\n").split("\t")
                    if len(parts) == 4:
                        rows.append((short, *parts))
        if os.path.exists(json_file):
            with open(json_file) as f:
                for b in json.load(f).get("benchmarks", []):
                    if b.get("run_type") == "aggregate":
                        continue
                    figure = f"{b['real_time']:.3g} {b.get('time_unit', 'ns')}/iteration"
                    rows.append((short, b["name"], figure, "-", ""))
        if code != 0:
            rows.append((short, "program", f"exit code {code}", "exit code 0", "NO"))

headers = ("bench", "measure", "figure", "goal", "met")
widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(5)]
for r in [headers] + rows:
    print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)).rstrip())
print(f"\n(each program's own output: {log_path})")
sys.exit(1 if any(r[4] == "NO" for r in rows) else 0)
