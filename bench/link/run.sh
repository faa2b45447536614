#!/usr/bin/env bash
# Builds and runs the link benchmark in an optimised build of its own.
# Usage: bench/link/run.sh [seconds of polling, default 30] [saves, default 1000] [idle]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/bench-link"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTM84D_TESTS=OFF >/dev/null
cmake --build "$build" --target link_bench -j 2
"$build/bench/link/link_bench" "${1:-30}" "${2:-1000}" "${3:-normal}"
