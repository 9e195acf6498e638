#!/usr/bin/env bash
# Peak memory and time of the log summariser on hostile logs, each against
# the goal of at most 64 MB:
#   blank     5,000,000 empty lines (5 MB unpacked, about 5 KB gzip)
#   dates     60,000 lines, each on a day of its own (1970 to 2134)
#   keys      300,000 lines, each with a path and a referring host of its
#             own, about 300 bytes each (the ranked lists at their limit)
#   visitors  2,000,000 page views on one day, each by a client of its own
#             (a day's visitor set is what still grows with the log)
#   week      the generated week of a busy site of statistics_compare.sh
#             (1,000,000 lines), for comparison
# Prints, per log, its size, wall seconds and peak memory (GNU time's maximum
# resident set size) of OlvaraLogBatch --statistik.
#
# Usage: bench/statistics_memory.sh [BUILD_DIR]
#   BUILD_DIR  a release build with batch/OlvaraLogBatch and bench/bench_traffic_tool
#              (default build/release)
set -euo pipefail

build_dir=${1:-build/release}
batch="$build_dir/batch/OlvaraLogBatch"
tool="$build_dir/bench/bench_traffic_tool"
for program in "$batch" "$tool"; do
  [ -x "$program" ] || { echo "missing $program (build it in $build_dir)" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "GNU time is missing (apt-get install time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/olvara-statistics-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c 5000000 /dev/zero | tr '\0' '\n' | gzip -9 >"$work/blank.gz"
# One line per day from 1 January 1970 (days to civil dates by hand: mawk
# has no time functions).
awk 'BEGIN {
  split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", month, " ")
  for (n = 0; n < 60000; n++) {
    z = n + 719468; era = int(z / 146097); doe = z - era * 146097
    yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
    doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100)); mp = int((5 * doy + 2) / 153)
    d = doy - int((153 * mp + 2) / 5) + 1; m = mp < 10 ? mp + 3 : mp - 9
    y = yoe + era * 400 + (m <= 2)
    printf "192.0.2.%d - - [%02d/%s/%04d:12:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"Mozilla/5.0\"\n",
      n % 250 + 1, d, month[m], y
  }
}' | gzip -6 >"$work/dates.gz"
awk 'BEGIN {
  pad = sprintf("%280s", ""); gsub(/ /, "x", pad); host = sprintf("%230s", ""); gsub(/ /, "a", host)
  for (i = 0; i < 300000; i++) {
    printf "192.0.2.%d - - [04/Mar/2024:10:00:00 +0100] \"GET /seite-%d-%s%s HTTP/1.1\" %d 1 \"https://h%d.%s.de/\" \"Mozilla/5.0 Firefox/1%d\"\n",
      i % 250, i, pad, (i % 3 == 0 ? ".png" : ""), (i % 2 ? 404 : 200), i, host, i
  }
}' | gzip -6 >"$work/keys.gz"
awk 'BEGIN {
  for (i = 0; i < 2000000; i++) {
    printf "10.%d.%d.%d - - [04/Mar/2024:10:00:00 +0100] \"GET / HTTP/1.1\" 200 1 \"-\" \"Mozilla/5.0\"\n",
      int(i / 65536), int(i / 256) % 256, i % 256
  }
}' | gzip -6 >"$work/visitors.gz"
"$tool" generate "$work/week.gz" 1000000 7 2026-12-07

printf '%-8s %12s %12s %10s %12s\n' "Log" "gzip" "entpackt" "Sekunden" "Spitze MB"
for name in blank dates keys visitors week; do
  file="$work/$name.gz"
  /usr/bin/time -v -o "$work/time.txt" "$batch" --statistik "$file" >/dev/null
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
    "$work/time.txt")
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  printf '%-8s %10.1f MB %10.1f MB %10.2f %12.1f\n' "$name" \
    "$(stat -c %s "$file" | awk '{print $1 / 1e6}')" \
    "$(zcat "$file" | wc -c | awk '{print $1 / 1e6}')" "$seconds" "$(echo "$kb / 1024" | bc -l)"
done
echo "Ziel: hoechstens 64 MB je Log"
