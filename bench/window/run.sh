#!/usr/bin/env bash
# Builds the program and the window benchmark in an optimised build of their own and runs it on
# a fresh Xvfb server.
# Usage: bench/window/run.sh [seconds of polling for the processor figure, default 30]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/bench-release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTM84D_TESTS=OFF >/dev/null
cmake --build "$build" --target window_bench -j 2
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench/window/window_bench" "${1:-30}"
