#!/usr/bin/env bash
# The replay tool's speed and memory on long games, as a user would see them:
#
#   bench/replay_bench.sh [REPLAY]    (default build/native/bin/padstorm-replay)
#
# 1. `left *1000000` (a million ticks of wave 1): ticks per second and time
#    per tick, the best of five runs.
# 2. The day's game of tests/games/day.keys (1,730,000 ticks, most of them
#    idle in wave 5) and the same game cut to 100,000 ticks: time per tick
#    (best of five) and peak memory (GNU time's maximum resident set size).
#    Both should be the same at either length.
# 3. Scripts of many lines: 10 lines against 10,000,000 lines (ten million
#    ticks; a script of 10 MB), read from a file and from a pipe: time and
#    peak memory of one run. The script is read a line at a time, so the
#    peak should be the same for both lengths.
# Times per tick leave out the cost of starting the program (the best of five
# runs of an empty script).
set -euo pipefail
cd "$(dirname "$0")/.."
replay=${1:-build/native/bin/padstorm-replay}
runs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# best_ns SCRIPT: the shortest wall time of $runs runs, in nanoseconds
best_ns() {
    local best=0 start end
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$replay" --quiet "$1" >/dev/null
        end=$(date +%s%N)
        if ((best == 0 || end - start < best)); then best=$((end - start)); fi
    done
    echo "$best"
}

peak_kb() {
    /usr/bin/time -v "$replay" --quiet "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

report() {  # NAME SCRIPT TICKS
    local ns kb
    ns=$(($(best_ns "$2") - start_ns))
    kb=$(peak_kb "$2")
    awk -v name="$1" -v ns="$ns" -v ticks="$3" -v kb="$kb" 'BEGIN {
        printf "%-24s %8d ticks  %6.3f s  %6.1f ns/tick  %5.2f M ticks/s  peak %5.2f MB\n",
            name, ticks, ns / 1e9, ns / ticks, ticks * 1000 / ns, kb / 1024
    }'
}

: >"$work/empty.keys"
start_ns=$(best_ns "$work/empty.keys")
printf 'left *1000000\n' >"$work/left.keys"
sed 's/^\*1729601 /*99601 /' tests/games/day.keys >"$work/day-100k.keys"
grep -q '^\*99601 ' "$work/day-100k.keys" || { echo "day.keys changed: fix the cut above" >&2; exit 1; }

report "left *1000000" "$work/left.keys" 1000000
report "day's game, cut" "$work/day-100k.keys" 100000
report "day's game (day.keys)" tests/games/day.keys 1730000

# lines_report NAME SCRIPT: one run from the file and one from a pipe
lines_report() {
    local out
    for how in file pipe; do
        if [[ $how == file ]]; then
            out=$( { /usr/bin/time -f '%e %M' "$replay" --quiet "$2" >"$work/end"; } 2>&1)
        else
            out=$(cat "$2" | { /usr/bin/time -f '%e %M' "$replay" --quiet >"$work/end"; } 2>&1)
        fi
        read -r seconds kb <<<"$out"
        awk -v name="$1, $how" -v s="$seconds" -v kb="$kb" -v end="$(cat "$work/end")" 'BEGIN {
            printf "%-30s %6.2f s  peak %5.2f MB  %s\n", name, s, kb / 1024, end
        }'
    done
}

# Seven Lefts park the ship at the wall, where no shot of wave 1 falls.
many_lines() {  # N: a script of N lines
    printf 'left left left left left left left\n'
    head -c "$(($1 - 1))" /dev/zero | tr '\0' '\n'
}
many_lines 10 >"$work/ten.keys"
many_lines 10000000 >"$work/ten-million.keys"
lines_report "10 lines" "$work/ten.keys"
lines_report "10,000,000 lines" "$work/ten-million.keys"
