#!/usr/bin/env bash
# Compares the log summariser with an outside analyzer and with the floor of
# merely decompressing, in one run on the same file:
#   1. OlvaraLogBatch --statistik FILE                (our summary, JSON to /dev/null)
#   2. zcat FILE | goaccess - --log-format=COMBINED -o report.html
#   3. zcat FILE | wc -l
# FILE is a generated week of a busy site: 1,000,000 combined lines, gzip
# (bench_traffic_tool generate). Prints, per tool, wall seconds, lines per
# second and peak memory (GNU time's maximum resident set size; ours and zcat
# the best of three turns), then ours
# against the goals: at least 20 times goaccess's lines per second, at most
# twice the time of zcat | wc -l, at most 64 MB.
#
# goaccess (Debian's package) and GNU time are installed here with apt-get
# when missing: they are reference tools of this script only.
#
# Usage: bench/statistics_compare.sh [BUILD_DIR] [LINES]
#   BUILD_DIR  a release build with batch/OlvaraLogBatch and bench/bench_traffic_tool
#              (default build/release)
#   LINES      lines of the generated log (default 1000000)
set -euo pipefail

build_dir=${1:-build/release}
lines=${2:-1000000}
batch="$build_dir/batch/OlvaraLogBatch"
tool="$build_dir/bench/bench_traffic_tool"
for program in "$batch" "$tool"; do
  [ -x "$program" ] || { echo "missing $program (build it in $build_dir)" >&2; exit 2; }
done
missing=()
command -v goaccess >/dev/null || missing+=(goaccess)
[ -x /usr/bin/time ] || missing+=(time)
command -v bc >/dev/null || missing+=(bc)
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/olvara-statistics-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
file="$work/access_log_20261207-20261213.gz"
echo "Erzeuge $lines Zeilen ..."
"$tool" generate "$file" "$lines" 7 2026-12-07
echo "Datei: $(du -h "$file" | cut -f1) gzip, $(zcat "$file" | wc -c | awk '{printf "%.0f MB", $1/1e6}') entpackt"
zcat "$file" >/dev/null  # into the page cache

# measure NAME RUNS COMMAND...: runs the command RUNS times under GNU time and
# records the best wall seconds and the highest peak KB (the best of several
# runs, so that a busy moment of a shared machine counts less).
declare -A wall peak
measure() {
  local name=$1 runs=$2 run seconds kb
  shift 2
  for ((run = 0; run < runs; run++)); do
    /usr/bin/time -v -o "$work/time-$name.txt" "$@" >/dev/null 2>"$work/stderr-$name.txt"
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
      "$work/time-$name.txt")
    kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time-$name.txt")
    if [ -z "${wall[$name]:-}" ] || [ "$(echo "$seconds < ${wall[$name]}" | bc -l)" = 1 ]; then
      wall[$name]=$seconds
    fi
    if [ -z "${peak[$name]:-}" ] || [ "$kb" -gt "${peak[$name]}" ]; then peak[$name]=$kb; fi
  done
}

# The two quick ones take turns, best of three; goaccess (about a minute) once.
for turn in 1 2 3; do
  measure ours 1 "$batch" --statistik "$file"
  measure zcat 1 sh -c "zcat '$file' | wc -l"
done
measure goaccess 1 sh -c "zcat '$file' | goaccess - --log-format=COMBINED -o '$work/report.html'"

printf '\n%-34s %10s %14s %12s\n' "Werkzeug" "Sekunden" "Zeilen/s" "Spitze MB"
for name in ours goaccess zcat; do
  case $name in
    ours) title="OlvaraLogBatch --statistik" ;;
    goaccess) title="zcat | goaccess" ;;
    zcat) title="zcat | wc -l" ;;
  esac
  rate=$(echo "$lines / ${wall[$name]}" | bc -l)
  printf '%-34s %10.2f %14.0f %12.1f\n' "$title" "${wall[$name]}" "$rate" \
    "$(echo "${peak[$name]} / 1024" | bc -l)"
done

speedup=$(echo "${wall[goaccess]} / ${wall[ours]}" | bc -l)
floor=$(echo "${wall[ours]} / ${wall[zcat]}" | bc -l)
memory=$(echo "${peak[ours]} / 1024" | bc -l)
echo
printf 'Zeilen/s gegen goaccess:   %6.1f x   (Ziel: mindestens 20 x)\n' "$speedup"
printf 'Zeit gegen zcat | wc -l:   %6.2f x   (Ziel: hoechstens 2 x)\n' "$floor"
printf 'Spitzenspeicher:           %6.1f MB  (Ziel: hoechstens 64 MB)\n' "$memory"
