#!/usr/bin/env bash
# Peak resident memory of a demo run of OlvaraLogBatch next to a Playwright
# script that does the same walk (bench/playwright/walk.mjs, playwright-core on
# Debian's Chromium): both against the same demo portal (scenario demo.json:
# the login page fills itself, as a profile with a saved password does; four
# packages, three logs to download), one after the other. Prints both peaks
# and their ratio. Only the program's own process counts, not the browser.
#
# Usage: bench/batch_memory.sh [BUILD_DIR]
#   BUILD_DIR  a build with OlvaraLogBatch and the demo portal (default:
#              build/release, configured and built here when missing).
# Runs under an Xvfb of its own when there is no display. Needs node and npm;
# playwright-core is installed into bench/playwright on first use.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

if [ -z "${DISPLAY:-}" ]; then exec scripts/with-xvfb "$0" "$@"; fi

build=${1:-build/release}
if [ "$build" = build/release ] && [ ! -x "$build/batch/OlvaraLogBatch" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target OlvaraLogBatch olvara-demo-portal >/dev/null
fi
batch="$build/batch/OlvaraLogBatch"
portal_program="$build/tools/demo-portal/olvara-demo-portal"
for f in "$batch" "$portal_program"; do
  [ -x "$f" ] || { echo "missing $f" >&2; exit 2; }
done
for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "batch_memory.sh needs $tool" >&2; exit 2; }
done
if [ ! -d bench/playwright/node_modules/playwright-core ]; then
  (cd bench/playwright && npm install --no-audit --no-fund >/dev/null)
fi

work=$(mktemp -d)
. scripts/lib/demo-portal.sh
start_demo_portal "$portal_program" "$repo/tools/demo-portal/scenarios/demo.json" "$work/portal.log" \
  'rm -rf "$work"'

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# "Maximum resident set size" of /usr/bin/time -v, in kB.
peak_of() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
mb() { echo "scale=1; $1 / 1024" | bc -l; }

echo "== OlvaraLogBatch ($build)"
set +e
/usr/bin/time -v -o "$work/batch.time" "$batch" --root "$work/batch" \
  --chrome-path "$repo/tests/browser/chromium-wrapper" --browser-profile "$work/batch/profil" \
  --login-url "$base_url/login" --port "$(free_port)" >"$work/batch.out" 2>&1
code=$?
set -e
if [ "$code" -ne 0 ]; then cat "$work/batch.out" >&2; echo "batch ended with $code" >&2; exit 1; fi
grep -E '(downloaded|no_statistics):' "$work/batch.out" | sed 's/^/  /'
batch_kb=$(peak_of "$work/batch.time")

echo "== Playwright script (node $(node --version))"
/usr/bin/time -v -o "$work/node.time" node bench/playwright/walk.mjs "$base_url/login" "$work/node" \
  >"$work/node.out" 2>&1 || { cat "$work/node.out" >&2; exit 1; }
grep -E '^(downloaded|no_statistics):' "$work/node.out" | sed 's/^/  /'
# The script's own figure: /usr/bin/time also counts the browser once node has reaped it.
node_kb=$(awk '/^maxrss_kb/ { print $2 }' "$work/node.out")
node_tree_kb=$(peak_of "$work/node.time")

echo
printf 'OlvaraLogBatch peak resident  %7s MB\n' "$(mb "$batch_kb")"
printf 'node (Playwright) peak        %7s MB   (with the reaped browser: %s MB)\n' \
  "$(mb "$node_kb")" "$(mb "$node_tree_kb")"
printf 'ratio node / batch            %7s\n' "$(echo "scale=2; $node_kb / $batch_kb" | bc -l)"
