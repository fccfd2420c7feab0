#!/usr/bin/env python3
"""scripts/check-deps.py's verdict on a small build folder whose CMake cache names OpenSSL (as
the updater's test build does) against the install step's packages, with and without
libssl-dev, and on a program that no package brings."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "check-deps.py")


def install_step_packages():
    out = subprocess.run(["bash", os.path.join(HERE, "install-deps.sh"), "--list"],
                         capture_output=True, text=True, check=True)
    return out.stdout.split()


def without(named, package):
    """`named` less `package` and those of them that bring it in (on Debian 13, libcurl's and
    asio's development packages depend on libssl-dev): what the install step would then bring."""
    gone = {package}
    while True:
        more = set()
        for p in gone:
            out = subprocess.run(["apt-cache", "rdepends", "--installed", p], capture_output=True, text=True).stdout
            more |= {line.strip().lstrip("|") for line in out.splitlines()[2:]} & set(named)
        if more <= gone:
            return [p for p in named if p not in gone]
        gone |= more


def check(packages, cache_lines):
    with tempfile.TemporaryDirectory() as build:
        stray = os.path.join(build, "python3")
        with open(stray, "w") as f:
            f.write("#!/bin/sh\n")
        lines = [line.replace("STRAY", stray) for line in cache_lines]
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")
        # The PATH make gives its targets: the system's programs first.
        env = dict(os.environ, PATH="/usr/sbin:/usr/bin:/sbin:/bin:" + os.environ.get("PATH", ""))
        r = subprocess.run([sys.executable, CHECK, "--packages", ",".join(packages), build],
                           capture_output=True, text=True, env=env)
        return r.returncode, r.stdout + r.stderr, stray


OPENSSL = [
    "OPENSSL_INCLUDE_DIR:PATH=/usr/include/openssl",
    "OPENSSL_SSL_LIBRARY:FILEPATH=/usr/lib/x86_64-linux-gnu/libssl.so",
    "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++",
]


class CheckDeps(unittest.TestCase):
    def test_cases(self):
        named = install_step_packages()
        self.assertIn("libssl-dev", named)
        without_ssl = without(named, "libssl-dev")
        cases = [
            # name, packages, cache, exit, texts the output must hold
            ("the install step's packages", named, OPENSSL, 0, ["all come from"]),
            ("without libssl-dev", without_ssl, OPENSSL, 1,
             ["/usr/lib/x86_64-linux-gnu/libssl.so", "belongs to libssl-dev"]),
            ("a program of no package", named, OPENSSL + ["QV_PYTHON3:FILEPATH=STRAY"], 1,
             ["STRAY", "belongs to no Debian package"]),
        ]
        for name, packages, cache, code, texts in cases:
            with self.subTest(name):
                got, out, stray = check(packages, cache)
                self.assertEqual(got, code, out)
                for t in texts:
                    self.assertIn(t.replace("STRAY", stray), out)


if __name__ == "__main__":
    unittest.main()
