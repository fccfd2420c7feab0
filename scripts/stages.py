#!/usr/bin/env python3
"""Runs `make <stage>` for each stage in order and prints each one's wall time and CPU time
(user + system of every process it waited for), then the totals. Stops at the first stage that
fails, with the times so far.

    scripts/stages.py deps unit fuzz e2e web-test devservice-test
    scripts/stages.py --ran "deps WALL USER SYSTEM EXIT" unit ...

`--ran` puts a stage that already ran (timed by the caller: the install step, which on a fresh
machine is what brings python3) first in the table; when it failed, nothing else runs.
"""
import os
import resource
import subprocess
import sys
import time


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def table(rows):
    lines = [f"{'stage':<18} {'wall s':>9} {'CPU s':>9}  result"]
    for name, wall, cpu, result in rows:
        lines.append(f"{name:<18} {wall:>9.0f} {cpu:>9.0f}  {result}")
    wall = sum(r[1] for r in rows)
    cpu = sum(r[2] for r in rows)
    lines.append(f"{'total':<18} {wall:>9.0f} {cpu:>9.0f}")
    try:
        load = os.getloadavg()
        lines.append(f"load average at the end: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} "
                     f"({os.cpu_count()} cores on the machine, {len(os.sched_getaffinity(0))} ours)")
    except OSError:
        pass
    return "\n".join(lines)


def ran_row(text):
    """The row of `--ran "NAME WALL USER SYSTEM EXIT"`."""
    name, wall, user, system, code = text.split()
    code = int(code)
    return (name, float(wall), float(user) + float(system),
            "ok" if code == 0 else f"FAILED (exit {code})"), code


def main(args):
    make = os.environ.get("MAKE", "make")
    rows = []
    status = 0
    stages = list(args)
    if stages[:1] == ["--ran"]:
        row, status = ran_row(stages[1])
        rows.append(row)
        stages = [] if status else stages[2:]
    for stage in stages:
        print(f"==== stage {stage}", flush=True)
        cpu0, t0 = cpu_of_children(), time.monotonic()
        code = subprocess.call([make, stage])
        wall, cpu = time.monotonic() - t0, cpu_of_children() - cpu0
        rows.append((stage, wall, cpu, "ok" if code == 0 else f"FAILED (exit {code})"))
        print(f"==== stage {stage}: {wall:.0f} s wall, {cpu:.0f} CPU-s", flush=True)
        if code != 0:
            status = code
            break
    print(table(rows), flush=True)
    return status


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: scripts/stages.py <make target>...")
    sys.exit(main(sys.argv[1:]))
