#!/usr/bin/env bash
# fuzz.sh [-t SECONDS | -n EXECUTIONS] [-j PARALLEL] [TARGET...]
# Runs the fuzz targets (every fuzz/fuzz_*.cpp when none is named) for SECONDS each (default 60),
# or until each has made EXECUTIONS executions, PARALLEL at a time (default 1), then merges what each run found into the target's committed
# corpus, fuzz/corpus/TARGET/: an input joins it only when it adds coverage that the corpus lacks,
# so the corpus grows by the least that keeps what was found. Prints one line per target:
# executions, edges covered, features, and the corpus's files and bytes after the merge.
# A target that crashes fails the script; its input is kept in build/fuzz/artifacts/.
# On a shared machine run it as `nice -n 19 bash scripts/fuzz.sh ...`: it then takes idle CPU only.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=60 runs=-1 parallel=1
while getopts t:n:j: opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    n) runs=$OPTARG seconds=0 ;;
    j) parallel=$OPTARG ;;
    *) sed -n 2,3p "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build=build/fuzz
# Optimised as libFuzzer advises (ten times the executions of -O0), asserts kept.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTM84D_WERROR=ON \
  -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2 -DTM84D_FUZZ=ON >/dev/null
cmake --build "$build" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$build/artifacts
mkdir -p "$artifacts"

# run_one TARGET: fuzzes, merges, and writes the figures line to $work/TARGET.figures.
run_one() {
  local name=$1 bin=$build/fuzz/$1 corpus=fuzz/corpus/$1 found=$work/$1 status=0
  [ -x "$bin" ] || { echo "$name: not built" >"$work/$name.figures"; return 1; }
  mkdir -p "$corpus" "$found"
  cp -r "$corpus"/. "$found"/
  local started
  started=$(date +%s)
  "$bin" -max_total_time="$seconds" -runs="$runs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$found" >"$work/$name.log" 2>&1 || status=$?
  "$bin" -merge=1 -timeout=10 -rss_limit_mb=2048 "$corpus" "$found" >"$work/$name.merge.log" 2>&1
  local executions cov ft files bytes
  executions=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/$name.log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$work/$name.log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$work/$name.log" | tail -1 | cut -d' ' -f2)
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(du -sb "$corpus" | cut -f1)
  local took
  took=$(( $(date +%s) - started ))
  printf '%-20s %8ss %12s execs %6s edges %7s features %6s files %9s bytes%s\n' "$name" "$took" \
    "${executions:-?}" "${cov:-?}" "${ft:-?}" "$files" "$bytes" \
    "$([ $status -eq 0 ] || echo "  FAILED (exit $status), see $work/$name.log")" >"$work/$name.figures"
  if [ $status -ne 0 ]; then
    cp "$work/$name.log" "$artifacts/$name.log"
    return 1
  fi
}

failed=0
running=0
for name in "${targets[@]}"; do
  if [ $running -ge "$parallel" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done

echo "fuzz run of $(date -u '+%Y-%m-%d %H:%M UTC'), $([ "$runs" -ge 0 ] && echo "$runs executions" || echo "$seconds s") per target, $parallel at a time:"
for name in "${targets[@]}"; do cat "$work/$name.figures"; done
[ $failed -eq 0 ] || echo "a target failed: its input and log are in $artifacts/"
exit $failed
