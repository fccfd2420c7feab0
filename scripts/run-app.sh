#!/usr/bin/env bash
# Starts the application. Until the real window exists it runs on the headless shell
# and the simulated platform, which the program itself announces.
set -euo pipefail
exec "$@"
