#!/usr/bin/env bash
# Every benchmark whose figures the docs give, one after the other, each with the load average
# before it: the largest update quiet and with two busy loops (docs/update-window.md), the whole
# program polling with its window on Xvfb and the polls placed quiet and with two busy loops
# (docs/main-window.md), four panels flashed at once against one (docs/cli.md), the link's own
# cost and save latency (docs/link.md). Run it on a machine with nothing else to do.
# Usage: bench/run-all.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for bench in "update/run.sh 5" "window/run.sh 30" "cli/run.sh" "link/run.sh 30 1000"; do
  echo "== $bench ($(date -u '+%F %T') UTC; load average $(cut -d' ' -f1-3 /proc/loadavg))"
  # shellcheck disable=SC2086
  "$here"/$bench
done
