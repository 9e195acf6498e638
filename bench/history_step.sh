#!/usr/bin/env bash
# The run history and archive overview step at the end of a run, for an
# account with 500 packages: wall time of the step and peak resident memory
# of the process that runs it (/usr/bin/time -v), with the history at the
# cap (1,000 stored runs) and below it (950).
#
# The processor time (user and system) of the step is printed besides the
# wall time: on a machine shared with other work it is the steadier figure.
#
# Usage: bench/history_step.sh [BUILD_DIR] [REPEAT]
#   BUILD_DIR  holds bench/bench_history_step (default: build/release; a
#              Release build gives the fair figures)
#   REPEAT     steps per history size (default 5); the best time and the
#              highest peak are printed
set -euo pipefail

build_dir=${1:-build/release}
repeat=${2:-5}
tool="$build_dir/bench/bench_history_step"
[ -x "$tool" ] || { echo "missing $tool (build target bench_history_step)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for runs in 1000 950; do
  rm -rf "$work/data"
  mkdir -p "$work/data"
  bytes=$("$tool" prepare "$work/data" "$runs" | awk '/history_bytes/ { print $2 }')
  best_ms=
  best_cpu=
  peak_kb=0
  for _ in $(seq "$repeat"); do
    /usr/bin/time -v -o "$work/time" "$tool" step "$work/data" >"$work/out"
    ms=$(awk '/^step_ms/ { print $2 }' "$work/out")
    cpu=$(awk '/^step_cpu_ms/ { print $2 }' "$work/out")
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
    best_ms=$(awk -v a="$ms" -v b="${best_ms:-$ms}" 'BEGIN { print (a < b ? a : b) }')
    best_cpu=$(awk -v a="$cpu" -v b="${best_cpu:-$cpu}" 'BEGIN { print (a < b ? a : b) }')
    if [ "$kb" -gt "$peak_kb" ]; then peak_kb=$kb; fi
  done
  printf '%4d stored runs (%.1f MB history): step %.0f ms wall, %.0f ms processor (best of %d), peak %.1f MB\n' \
    "$runs" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$best_ms" "$best_cpu" "$repeat" \
    "$(awk -v k="$peak_kb" 'BEGIN { print k / 1024 }')"
done
