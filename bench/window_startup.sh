#!/usr/bin/env bash
# Start-up benchmark of the window: from launching velmar-crm to the first
# `session` reply handed to the page (the sign-in screen's data), under Xvfb,
# on a fresh data directory for the first run and the same one afterwards.
# Runs the program's test build, which has the window's smoke-test hook.
#   bench/window_startup.sh [RUNS] [PROGRAM]
set -euo pipefail
runs=${1:-7}
program=${2:-build/velmar-crm-smoke}
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# The loop runs inside xvfb-run, so that the display exists before the clock starts.
measure='
for i in $(seq "$runs"); do
  start=$(date +%s%3N)
  line=$(XDG_DATA_HOME="$data" VELMAR_WINDOW_SMOKE_TEST="$data/shot.png" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    "$program" | grep "^window: ")
  at=$(grep -o "\"first_session_at_ms\":[0-9]*" <<<"$line" | cut -d: -f2)
  echo $((at - start))
done'
export runs program data
results=$(xvfb-run -a -s "-screen 0 1600x1000x24" bash -c "$measure")
echo "first session answered after launch (ms), run by run: $(tr '\n' ' ' <<<"$results")"
echo "median: $(sort -n <<<"$results" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') ms"
