#!/usr/bin/env bash
# What a stretch of a game in full swing costs in Neovim over the pipe
# against msgpack-RPC: the first TICKS ticks of the won game
# (tests/games/win.keys, then q), played start to end by a fresh Neovim in
# a tmux window of the script's own (100x40), one way at a time: as
# :Padstorm plays it (padstorm --pipe its job) and as :Padstorm played it
# before (padstorm --embed an RPC job). RUNS rounds, the pipe first in one
# round and the RPC in the next. Prints each play's CPU time, Neovim's and
# padstorm's, and each round's pipe / RPC. (bench/neovim_pipe_vs_rpc.sh
# measures the two side by side taking turns, on a steady game.)
#
#   bench/neovim_pipe_vs_rpc_game.sh [TICKS [RUNS]]      (600 and 3)
#
# Needs build/native (cmake --preset native && cmake --build --preset
# native), nvim and tmux; Linux (it reads /proc). CPU is the time the
# threads of each process spent running (/proc/PID/task/*/schedstat),
# padstorm's read every 0.1 s until it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
ticks=${1:-600}
runs=${2:-3}
bin=$PWD/build/native/bin
for exe in padstorm nvim-probe; do
    [[ -x $bin/$exe ]] || { echo "bench: build/native/bin/$exe is missing: build first" >&2; exit 1; }
done
for tool in nvim tmux; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done
[[ -r /proc/self/schedstat ]] || { echo "bench: needs Linux's /proc/PID/schedstat" >&2; exit 1; }

tmp=$(mktemp -d /tmp/padstorm-bench.XXXXXX)
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp TMPDIR=$tmp
unset NVIM NVIM_LISTEN_ADDRESS TMUX
tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }
cleanup() {
    tmux_ kill-server 2>/dev/null || true
    sleep 0.5   # Neovim may still be writing its cache
    rm -rf "$tmp" 2>/dev/null || true
}
trap cleanup EXIT
sock=$tmp/nvim.sock
lua() { "$bin/nvim-probe" lua "$sock" "$@"; }

# The first TICKS ticks of the won game, one line a tick, then q.
awk -v ticks="$ticks" '{
    line = $0; sub(/#.*/, "", line); n = 1
    if (match(line, /\*[0-9]+ *$/)) { n = substr(line, RSTART + 1) + 0; line = substr(line, 1, RSTART - 1) }
    for (i = 0; i < n && t < ticks; i++) { print line; t++ }
    if (t >= ticks) exit
}' tests/games/win.keys >"$tmp/game.keys"
echo q >>"$tmp/game.keys"

# The Lua that starts the game each way; its job is then in _G.bench_job.
declare -A starts=(
    [pipe]="vim.cmd('Padstorm replay $tmp/game.keys') _G.bench_job = require('padstorm').job()"
    [rpc]="_G.bench_job = vim.fn.jobstart({'$bin/padstorm', '--embed', '--replay', '$tmp/game.keys'}, {rpc = true})"
)
# Plays the stretch the way $1 in a fresh Neovim; sets nvim_ms and game_ms.
play() {
    tmux_ -f /dev/null new-session -d -s bench -x 100 -y 40 nvim --clean -n --listen "$sock" --cmd "set rtp^=$PWD/host/neovim"
    eventually lua 'return 1' || { echo "bench: Neovim did not start" >&2; exit 1; }
    sleep 1
    local nvim game a b last=0 now
    nvim=$(lua 'return vim.fn.getpid()')
    a=$(cpu_ns "$nvim")
    lua "${starts[$1]}" >/dev/null
    game=$(lua 'return vim.fn.jobpid(_G.bench_job)')
    while now=$(cpu_ns "$game" 2>/dev/null) && kill -0 "$game" 2>/dev/null; do
        last=$now
        sleep 0.1
    done
    b=$(cpu_ns "$nvim")
    nvim_ms=$(((b - a) / 1000000)) game_ms=$((last / 1000000))
    tmux_ kill-server
    rm -f "$sock"
}
echo "Neovim $(nvim --version | head -n1 | cut -d' ' -f2), tmux $(tmux -V | cut -d' ' -f2), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "the first $ticks ticks of tests/games/win.keys, then q: CPU ms, padstorm + Neovim (padstorm, Neovim)"
ratios=()
for ((run = 1; run <= runs; run++)); do
    ways=(pipe rpc)
    ((run % 2)) || ways=(rpc pipe)
    declare -A total=()
    for way in "${ways[@]}"; do
        play "$way"
        total[$way]=$((nvim_ms + game_ms))
        printf '  round %d, %-5s %d (%d, %d)\n' "$run" "$way:" "${total[$way]}" "$game_ms" "$nvim_ms"
    done
    ratios+=("$(awk -v p="${total[pipe]}" -v r="${total[rpc]}" 'BEGIN { printf "%.2f", p / r }')")
    echo "  round $run, pipe / RPC: ${ratios[-1]}"
done
echo "pipe / RPC, round by round: ${ratios[*]}; median $(printf '%s\n' "${ratios[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.2f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
