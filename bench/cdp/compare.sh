#!/usr/bin/env bash
# One DevTools evaluation, side by side on one Chromium:
#   ours    cdp_evaluate: tab list over HTTP, a fresh WebSocket connection,
#           Runtime.evaluate, close (bench_devtools BM_CdpEvaluateRoundTrip)
#   theirs  page.evaluate of playwright-core on a connection it keeps open
# Both evaluate "6 * 7" in the same tab. They take turns for ROUNDS rounds of
# about a second each, so that a busy moment of a shared machine hits both;
# the medians and their ratio (ours / theirs; at most 1 means we are as fast)
# are printed.
#
# Usage: bench/cdp/compare.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  holds bench/bench_devtools (default build/release: a Release
#              build gives the fair figures)
#   ROUNDS     default 7
# Needs node and npm; playwright-core is installed into bench/playwright on
# the first run. The browser is Debian's Chromium through the test wrapper.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build_dir=${1:-$repo/build/release}
rounds=${2:-7}
bench="$build_dir/bench/bench_devtools"
[ -x "$bench" ] || { echo "missing $bench (build target bench_devtools)" >&2; exit 2; }

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "needs $tool (Debian: apt-get install nodejs npm)" >&2; exit 2; }
done
node_dir=$repo/bench/playwright
if [ ! -d "$node_dir/node_modules/playwright-core" ]; then
  (cd "$node_dir" && npm install --no-audit --no-fund --silent)
fi

profile=$(mktemp -d /tmp/olvara-bench-cdp.XXXXXX)
browser_pid=""
cleanup() {
  if [ -n "$browser_pid" ]; then
    kill "$browser_pid" 2>/dev/null || true
    wait "$browser_pid" 2>/dev/null || true
  fi
  rm -rf "$profile"
}
trap cleanup EXIT

OLVARA_CHROMIUM_HEADLESS=1 "$repo/tests/browser/chromium-wrapper" \
  --remote-debugging-port=0 --remote-debugging-address=127.0.0.1 \
  --user-data-dir="$profile" --no-first-run about:blank >"$profile.log" 2>&1 &
browser_pid=$!
for _ in $(seq 100); do
  [ -s "$profile/DevToolsActivePort" ] && break
  sleep 0.1
done
port=$(head -n 1 "$profile/DevToolsActivePort" 2>/dev/null || true)
rm -f "$profile.log"
[ -n "$port" ] || { echo "Chromium did not open its DevTools port" >&2; exit 1; }
echo "Chromium $(/usr/lib/chromium/chromium --version 2>/dev/null | awk '{print $2}'), port $port"

ours_ms() {
  OLVARA_BENCH_CHROMIUM_PORT=$port "$bench" --benchmark_filter='^BM_CdpEvaluateRoundTrip' \
    --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null |
    awk -F, '/BM_CdpEvaluateRoundTrip/ { print $3 }'
}
theirs_ms() { node "$node_dir/evaluate.mjs" "$port" 1; }

ours=()
theirs=()
for round in $(seq "$rounds"); do
  ours+=("$(ours_ms)")
  theirs+=("$(theirs_ms)")
  printf 'round %d: cdp_evaluate %.3f ms, playwright page.evaluate %.3f ms\n' \
    "$round" "${ours[-1]}" "${theirs[-1]}"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m_ours=$(median "${ours[@]}")
m_theirs=$(median "${theirs[@]}")
printf 'median cdp_evaluate (fresh connection)        %8.3f ms\n' "$m_ours"
printf 'median playwright page.evaluate (kept open)   %8.3f ms\n' "$m_theirs"
printf 'ratio ours / playwright                       %8.3f\n' "$(echo "$m_ours / $m_theirs" | bc -l)"
