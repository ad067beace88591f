#!/usr/bin/env bash
# padstorm in WebAssembly, in one run:
#
#   bench/web.sh [TICKS]     (default 2000000; needs build/native and build/web)
#
# 1. The replay tool's speed under Node against the native tool's, on TICKS
#    ticks of wave 1 (--quiet): time per tick, best of five
#    runs, with the cost of starting each program (best of five runs of an
#    empty script) left out. The ship stays at the left wall (`left *TICKS`),
#    where no shot of wave 1 falls, so the game lasts.
# 2. The size of the site in build/web/site: each file and the total, and
#    the total gzipped (as a server that compresses would send it).
# 3. The page's time from load to its first frame in headless Chromium
#    (bench/web-first-frame.mjs; needs tests/web/node_modules: npm ci there).
set -euo pipefail
cd "$(dirname "$0")/.."
ticks=${1:-2000000}
native=build/native/bin/padstorm-replay
wasm=build/web/bin/padstorm-replay.js
site=build/web/site
runs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. tests/lib.sh  # best_ns

: >"$work/empty.keys"
printf 'left *%d\n' "$ticks" >"$work/idle.keys"
report() {  # NAME COMMAND...: prints ns per tick, and keeps it in $per_tick
    local start_ns ns
    start_ns=$(best_ns "$runs" "${@:2}" --quiet "$work/empty.keys")
    ns=$(($(best_ns "$runs" "${@:2}" --quiet "$work/idle.keys") - start_ns))
    per_tick=$(awk -v ns="$ns" -v t="$ticks" 'BEGIN { printf "%.1f", ns / t }')
    awk -v name="$1" -v ns="$ns" -v t="$ticks" -v s="$start_ns" 'BEGIN {
        printf "%-22s %6.1f ns/tick  %5.2f M ticks/s  (start-up %.0f ms)\n", name, ns / t, t * 1000 / ns, s / 1e6
    }'
}
echo "== padstorm-replay --quiet, $ticks ticks of wave 1"
report "native" "$native"
native_tick=$per_tick
report "WebAssembly, Node $(node --version)" node "$wasm"
awk -v n="$native_tick" -v w="$per_tick" 'BEGIN { printf "WebAssembly runs at %.2f of the native speed\n", n / w }'

echo "== the site ($site)"
total=0
for file in "$site"/*; do
    size=$(stat -c %s "$file")
    total=$((total + size))
    printf '%-22s %7d bytes\n' "$(basename "$file")" "$size"
done
printf '%-22s %7d bytes (%.1f KB), gzipped %d bytes\n' total "$total" "$(awk -v t="$total" 'BEGIN { print t / 1024 }')" \
    "$(cat "$site"/* | gzip -9 | wc -c)"

echo "== the page in headless Chromium"
node bench/web-first-frame.mjs "$site"
