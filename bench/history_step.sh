#!/usr/bin/env bash
# The run history and archive overview step at the end of a run, for an
# account with 500 packages: wall time of the step and the peak resident
# memory of the process at its end, with the history at the cap (1,000
# stored runs) and below it (950). Then the statistics step that follows it
# in a run, with nothing new to summarise (its own time; the peak of the
# whole process, both steps, by /usr/bin/time -v).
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
  best_stat=
  step_peak_kb=0
  peak_kb=0
  for _ in $(seq "$repeat"); do
    /usr/bin/time -v -o "$work/time" "$tool" step "$work/data" >"$work/out"
    value() { awk -v k="$1" '$1 == k { print $2 }' "$work/out"; }
    best() { awk -v a="$1" -v b="${2:-$1}" 'BEGIN { print (a < b ? a : b) }'; }
    best_ms=$(best "$(value step_ms)" "$best_ms")
    best_cpu=$(best "$(value step_cpu_ms)" "$best_cpu")
    best_stat=$(best "$(value statistics_cpu_ms)" "$best_stat")
    kb=$(value step_peak_kb)
    if [ "$kb" -gt "$step_peak_kb" ]; then step_peak_kb=$kb; fi
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time")
    if [ "$kb" -gt "$peak_kb" ]; then peak_kb=$kb; fi
  done
  mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
  printf '%4d stored runs (%.1f MB history): history and page %.0f ms wall, %.0f ms processor (best of %d), peak %s MB\n' \
    "$runs" "$(awk -v b="$bytes" 'BEGIN { print b / 1048576 }')" "$best_ms" "$best_cpu" "$repeat" \
    "$(mb "$step_peak_kb")"
  printf '     then statistics, nothing new: %.0f ms processor; peak of both %s MB\n' \
    "$best_stat" "$(mb "$peak_kb")"
done
