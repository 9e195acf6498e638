#!/usr/bin/env bash
# Times the log archive against the outside tools doing the same work:
#   1. sha256_file on a 1 GiB file in the page cache  vs  openssl dgst -sha256
#      on the same file, and its rate against the in-memory rate of
#      `openssl speed -evp sha256` (wall clock, 1 MiB blocks), the two taking
#      turns in the same run (best of five each)
#   2. import_file of a large .gz log   vs  openssl dgst -sha256; cp; gzip -dc
# and prints the time ratios (ours / theirs; below 1 means we are faster) and
# the rate ratio (ours / openssl speed; 1 means as fast as hashing memory).
#
# Usage: bench/bench_archive.sh [BUILD_DIR] [WORK_DIR] [PARTS]
#   PARTS      "hash", "import" or "hash import" (the default)
#   BUILD_DIR  holds bench/bench_archive_tool (default: build); a Release build
#              gives the fair figures.
#   WORK_DIR   scratch folder, about 2.5 GiB free needed (default: BUILD_DIR/bench-archive);
#              everything made there is removed at the end.
set -euo pipefail

build_dir=${1:-build}
tool="$build_dir/bench/bench_archive_tool"
[ -x "$tool" ] || { echo "missing $tool (build target bench_archive_tool)" >&2; exit 2; }
work_parent=${2:-$build_dir/bench-archive}
parts=${3:-hash import}
mkdir -p "$work_parent"
work=$(mktemp -d "$work_parent/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

GiB=$((1024 * 1024 * 1024))

# Wall-clock seconds of one command.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

# Best of three runs, so that a busy moment of a shared machine counts less.
best_of_3() {
  local best="" t
  for _ in 1 2 3; do
    t=$(seconds "$@")
    if [ -z "$best" ] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  echo "$best"
}

ratio() { echo "scale=3; $1 / $2" | bc -l; }

hash_part() {
  echo "== 1. SHA-256 of a 1 GiB file"
  head -c "$GiB" /dev/urandom >"$work/big.bin"
  cat "$work/big.bin" >/dev/null # into the page cache for both contenders
  local ours theirs t_ours t_theirs t speed best_speed=0
  ours=$("$tool" sha256 "$work/big.bin")
  theirs=$(openssl dgst -sha256 -r "$work/big.bin" | cut -c1-64)
  [ "$ours" = "$theirs" ] || { echo "digests differ: $ours vs $theirs" >&2; exit 1; }
  t_theirs=$(best_of_3 openssl dgst -sha256 "$work/big.bin")
  # Our file against openssl's own figure (1 MiB blocks already in memory, by
  # the clock), taking turns five times; the best of each counts, so that a
  # busy moment of a shared machine hurts neither.
  t_ours=""
  for _ in 1 2 3 4 5; do
    t=$(seconds "$tool" sha256 "$work/big.bin")
    if [ -z "$t_ours" ] || (($(echo "$t < $t_ours" | bc -l))); then t_ours=$t; fi
    speed=$(openssl speed -elapsed -evp sha256 -bytes 1048576 -seconds 1 2>/dev/null |
      awk '/^sha256/ { sub(/k$/, "", $2); print $2 * 1000 / 1000000000 }')
    if (($(echo "$speed > $best_speed" | bc -l))); then best_speed=$speed; fi
  done
  rm -f "$work/big.bin"
  rate_ours=$(echo "$GiB / $t_ours / 1000000000" | bc -l)
  printf 'sha256_file             %8.3f s  %6.3f GB/s\n' "$t_ours" "$rate_ours"
  printf 'openssl dgst -sha256    %8.3f s  %6.3f GB/s\n' "$t_theirs" "$(echo "$GiB / $t_theirs / 1000000000" | bc -l)"
  printf 'openssl speed (memory)             %6.3f GB/s\n' "$best_speed"
  hash_ratio=$(ratio "$t_ours" "$t_theirs")
  rate_ratio=$(ratio "$rate_ours" "$best_speed")
}

import_part() {
echo "== 2. Import of a gzip log that unpacks to 1 GiB"
# Access-log lines with varying fields, so gzip compresses them like real logs.
awk 'BEGIN { srand(7); while (n < 128 * 1024 * 1024) {
  line = sprintf("%d.%d.%d.%d - - [23/May/2026:08:%02d:%02d +0200] \"GET /p/%d.html HTTP/1.1\" %d %d \"-\" \"Mozilla/5.0\"",
    int(rand()*256), int(rand()*256), int(rand()*256), int(rand()*256), int(rand()*60),
    int(rand()*60), int(rand()*100000), (rand() < 0.9 ? 200 : 404), int(rand()*50000))
  print line; n += length(line) + 1 } }' >"$work/chunk.log"
for _ in 1 2 3 4 5 6 7 8; do cat "$work/chunk.log"; done | head -c "$GiB" | gzip -6 >"$work/access.log.gz"
rm -f "$work/chunk.log"
ls -l "$work/access.log.gz" | awk '{ printf "compressed size: %d MiB\n", $5 / 1048576 }'
cat "$work/access.log.gz" >/dev/null

import_once() {
  rm -rf "$work/archive"
  "$tool" import "$work/archive" "$work/access.log.gz"
}
chain_once() {
  rm -rf "$work/chain"
  mkdir -p "$work/chain"
  openssl dgst -sha256 "$work/access.log.gz"
  cp --preserve=mode,timestamps "$work/access.log.gz" "$work/chain/access.log.gz"
  gzip -dc "$work/chain/access.log.gz" >"$work/chain/access.log"
}
import_once  # check once that it works and unpacks the whole log
size=$(stat -c %s "$work/archive/pakete/Bench/extracted/access.log")
[ "$size" -eq "$GiB" ] || { echo "unpacked size $size, expected $GiB" >&2; exit 1; }
t_ours=$(best_of_3 import_once)
t_theirs=$(best_of_3 chain_once)
printf 'import_file               %8.3f s\nopenssl dgst; cp; gzip -dc %8.3f s\n' "$t_ours" "$t_theirs"
import_ratio=$(ratio "$t_ours" "$t_theirs")
}

hash_ratio="" rate_ratio="" import_ratio=""
for part in $parts; do "${part}_part"; done

echo "== ratios"
[ -z "$hash_ratio" ] || echo "sha256_file / openssl dgst (time):          $hash_ratio"
[ -z "$rate_ratio" ] || echo "sha256_file / openssl speed (rate):         $rate_ratio"
[ -z "$import_ratio" ] || echo "import_file / openssl + cp + gzip (time):   $import_ratio"
