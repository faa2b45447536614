#!/usr/bin/env bash
# Builds tm84d-cli and its benchmark in an optimised build of their own and runs it: the largest
# package flashed into one of four paced simulated panels, then into all four, five rounds; then
# the station provisioning eight paced panels that arrive four at a time.
# Usage: bench/cli/run.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build/bench-release"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTM84D_TESTS=OFF >/dev/null
cmake --build "$build" --target cli_bench station_bench -j 2
"$build/bench/cli/cli_bench"
"$build/bench/cli/station_bench" 2>/dev/null
