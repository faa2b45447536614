#!/usr/bin/env bash
# Builds the update benchmark in an optimised build of its own and runs it: the largest package
# flashed into the paced simulator, quiet and with two busy loops it starts and stops itself.
# Usage: bench/update/run.sh [updates per measure, default 5] [quiet|busy, default both]
# A trace for bench/update/profile.py: TM84D_TRACE=<file> bench/update/run.sh 1 quiet
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/bench-release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTM84D_TESTS=OFF >/dev/null
cmake --build "$build" --target update_bench -j 2
"$build/bench/update/update_bench" "${1:-5}" ${2:+"$2"}
