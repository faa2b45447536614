#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Arguments go to the program
# (--demo: against a simulated panel, for a machine with no TM-84D attached).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/setup.sh packages-run.txt
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTM84D_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/app/tm84d "$@"
