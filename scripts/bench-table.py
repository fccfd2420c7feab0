#!/usr/bin/env python3
"""Runs every benchmark program and prints one table: each figure beside its goal.

Plain programs append their rows to the file named by QV_BENCH_ROWS (bench/bench_rows.h):
measure, figure, goal, and "yes", "NO" or "not measured"; Google Benchmark programs write
JSON, one row per benchmark (time per iteration, no goal of their own). Each program's own
output goes to a log beside the build, named at the end.

Exits 1, naming the rows, when a goal was missed or could not be measured (a program that
failed counts as a missed goal): a goal nobody measured is never shown as met."""
import json
import os
import subprocess
import sys
import tempfile

MET, MISSED, UNMEASURED = "yes", "NO", "NOT MEASURED"


def has_goal(goal):
    return goal not in ("", "-")


def verdict(goal, met):
    """The table's "met" column for a row as a program wrote it."""
    if not has_goal(goal):
        return ""
    if met == "yes":
        return MET
    if met == "NO":
        return MISSED
    # "not measured", or anything else: a goal without a figure that meets it.
    return UNMEASURED


def run_programs(build, log):
    bench_dir = os.path.join(build, "bench")
    if not os.path.isdir(bench_dir):
        sys.exit(f"bench: {bench_dir} does not exist; build the benchmarks first")
    rows = []
    ran = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name in sorted(os.listdir(bench_dir)):
            path = os.path.join(bench_dir, name)
            if not name.startswith("bench_") or not os.access(path, os.X_OK) or os.path.isdir(path):
                continue
            ran += 1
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
                            measure, figure, goal, met = parts
                            rows.append((short, measure, figure, goal, verdict(goal, met)))
            if os.path.exists(json_file):
                try:
                    with open(json_file) as f:
                        benchmarks = json.load(f).get("benchmarks", [])
                except (OSError, ValueError) as e:
                    benchmarks = []
                    rows.append((short, "program", f"unreadable results ({e})", "results", UNMEASURED))
                for b in benchmarks:
                    if b.get("run_type") == "aggregate":
                        continue
                    figure = f"{b['real_time']:.3g} {b.get('time_unit', 'ns')}/iteration"
                    rows.append((short, b["name"], figure, "-", ""))
            if code != 0:
                rows.append((short, "program", f"exit code {code}", "exit code 0", MISSED))
    if ran == 0:
        rows.append(("-", "benchmark programs", f"none in {bench_dir}", "bench_* programs", UNMEASURED))
    return rows


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    log_path = os.path.join(build, "bench.log")
    with open(log_path, "w") as log:
        rows = run_programs(build, log)

    headers = ("bench", "measure", "figure", "goal", "met")
    widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(5)]
    for r in [headers] + rows:
        print("  ".join(str(c).ljust(widths[i]) for i, c in enumerate(r)).rstrip())
    print(f"\n(each program's own output: {log_path})")
    missed = [r for r in rows if r[4] == MISSED]
    unmeasured = [r for r in rows if r[4] == UNMEASURED]
    for title, group in (("goals missed", missed), ("goals not measured", unmeasured)):
        if group:
            print(f"\n{title} ({len(group)}):", file=sys.stderr)
            for r in group:
                print(f"  {r[0]}: {r[1]}: {r[2]} (goal {r[3]})", file=sys.stderr)
    sys.exit(1 if missed or unmeasured else 0)


if __name__ == "__main__":
    main()
