#!/usr/bin/env bash
# run-fuzzer.sh BINARY SECONDS [SEED_DIR]: runs one libFuzzer target for a bounded time on a
# scratch copy of its seeds; any crash, leak or sanitizer finding fails.
set -euo pipefail
bin=$1 seconds=$2 seeds=${3:-}
[ -x "$bin" ] || { echo "fuzz target $bin was not built"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$seeds" ] && [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/
exec "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work"
