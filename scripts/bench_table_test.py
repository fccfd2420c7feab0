#!/usr/bin/env python3
"""The bench table's verdict: it fails, naming the row, on a missed or unmeasured goal.

Each case is a build folder of small stand-in benchmark programs (shell scripts writing rows
as bench/bench_rows.h does) given to scripts/bench-table.py."""
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench-table.py")


def program(rows, exit_code=0, json_out=None):
    lines = ["#!/bin/sh"]
    for r in rows:
        lines.append(f"printf '%s\\t%s\\t%s\\t%s\\n' {' '.join(repr(c) for c in r)} >>\"$QV_BENCH_ROWS\"")
    if json_out is not None:
        lines.append('for a in "$@"; do case "$a" in --benchmark_out=*) out=${a#--benchmark_out=};; esac; done')
        lines.append(f"printf '%s' {json_out!r} >\"$out\"")
    lines.append(f"exit {exit_code}")
    return "\n".join(lines) + "\n"


def run_table(programs):
    with tempfile.TemporaryDirectory() as build:
        os.makedirs(os.path.join(build, "bench"))
        for name, text in programs.items():
            path = os.path.join(build, "bench", name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        done = subprocess.run([sys.executable, SCRIPT, build], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout, done.stderr


GB_JSON = '{"benchmarks": [{"name": "BM_parse", "run_type": "iteration", "real_time": 12.5, "time_unit": "ns"}]}'


class BenchTableTest(unittest.TestCase):
    CASES = [
        # name, programs, exit code, text that must be in stdout+stderr, text that must not
        ("every goal met", {"bench_a": program([("speed", "2 ms", "< 5 ms", "yes")])}, 0, ["yes"], ["NOT MEASURED"]),
        ("rows without goals only", {"bench_a": program([("size", "3 MB", "-", "")], json_out=GB_JSON)}, 0,
         ["BM_parse", "12.5 ns/iteration"], []),
        ("a missed goal", {"bench_a": program([("speed", "2 ms", "< 5 ms", "yes"), ("latency", "9 ms", "< 5 ms", "NO")])},
         1, ["goals missed (1)", "a: latency: 9 ms (goal < 5 ms)"], []),
        ("a goal not measured", {"bench_a": program([("vs OpenCV", "not measured: OpenCV is not installed",
                                                      ">= 1.5x", "not measured")])},
         1, ["goals not measured (1)", "a: vs OpenCV: not measured: OpenCV is not installed"], ["yes"]),
        ("a goal with no verdict at all", {"bench_a": program([("speed", "?", "< 5 ms", "")])}, 1,
         ["goals not measured (1)", "NOT MEASURED"], ["yes"]),
        ("a program that fails", {"bench_a": program([("speed", "2 ms", "< 5 ms", "yes")]),
                                  "bench_b_bench": program([], exit_code=3)},
         1, ["goals missed (1)", "b: program: exit code 3"], []),
        ("unreadable benchmark results", {"bench_a": program([], json_out="{not json")}, 1,
         ["goals not measured (1)", "unreadable results"], []),
        ("no benchmark programs", {"helper": program([("speed", "2 ms", "< 5 ms", "yes")])}, 1,
         ["goals not measured (1)", "benchmark programs"], []),
    ]

    def test_verdicts(self):
        for name, programs, code, present, absent in self.CASES:
            with self.subTest(name):
                rc, out, err = run_table(programs)
                text = out + err
                self.assertEqual(rc, code, text)
                for p in present:
                    self.assertIn(p, text)
                # "yes" may only appear where a program said so.
                met_column = [line.rsplit(None, 1)[-1] for line in out.splitlines()[1:] if line.strip()]
                for a in absent:
                    if a == "yes":
                        self.assertNotIn("yes", met_column, out)
                    else:
                        self.assertNotIn(a, text)


if __name__ == "__main__":
    unittest.main()
