#!/usr/bin/env bash
# Batch rendering on more and more cores: 64 files of 10 s at 48 kHz through
# `velloran render --output-dir`, at --jobs 1, 2, 4, 8 and the number of cores
# this process may use; prints the total real-time factor of each (seconds of
# audio per wall second) and the speed-up over one job.
#   bench/batch-bench.sh [BUILD_DIR] [--files N] [--runs R]
# Each figure is the median of R runs (default 3). The files live in a
# temporary folder, which is removed at the end.
set -euo pipefail
build=${1:-build}
shift || true
files=64
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) sed -n '6p' "$0" >&2; exit 2 ;;
  esac
done
velloran=$(cd "$build/cli" && pwd)/velloran
[ -x "$velloran" ] || { echo "batch-bench: no renderer at $velloran" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The demo is 6 s; four seconds of its tail make the 10 s input.
"$velloran" render --seed 1 --tail 4 --quiet >/dev/null
mkdir in
for i in $(seq -w 1 "$files"); do cp velloran-demo.wav "in/take-$i.wav"; done
audio=$((files * 10))

cores=$(nproc)
echo "$files files of 10 s at 48 kHz ($audio s of audio), $runs runs each, $cores cores available"
printf '%-6s %10s %8s %9s\n' jobs "wall s" RTF speed-up
single=""
for jobs in $(printf '%s\n' 1 2 4 8 "$cores" | sort -nu); do
  walls=()
  for _ in $(seq "$runs"); do
    rm -rf out
    start=$(date +%s.%N)
    "$velloran" render in --output-dir out --jobs "$jobs" --seed 1 --tail 0 --quiet >/dev/null
    walls+=("$(echo "$start $(date +%s.%N)" | awk '{ printf "%.3f", $2 - $1 }')")
  done
  wall=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  [ -n "$single" ] || single=$wall
  awk -v j="$jobs" -v w="$wall" -v a="$audio" -v s="$single" \
    'BEGIN { printf "%-6s %10.2f %8.0f %8.2fx\n", j, w, a / w, s / w }'
done
