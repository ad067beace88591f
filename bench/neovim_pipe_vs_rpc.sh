#!/usr/bin/env bash
# What a game of :Padstorm costs over the pipe against msgpack-RPC, side by
# side in one run: two Neovims, each in a tmux window of the script's own
# (100x40), one playing the game as :Padstorm plays it (padstorm --pipe its
# job, lua/padstorm/pipe.lua writing the frames), the other as :Padstorm
# played it before (padstorm --embed an RPC job, the program's own Lua
# writing the frames). Each span prints, for each way, padstorm + Neovim
# as % of one core, and the two parts; then the pipe's cost over the
# RPC's.
#
# Both games replay one key script, which parks the ship at the right
# wall, where no shot of wave 1 falls: both show the same frames. They
# take turns, SLICE_SECONDS at a time, the other halted meanwhile (its
# padstorm stopped by SIGSTOP, its Neovim then idle), until each has
# played PLAY_SECONDS in the span: two programs woken 20 times a second on
# the same cores slow each other by turns as their phases drift, so each
# is measured alone, and both through the same minutes.
#
#   bench/neovim_pipe_vs_rpc.sh [PLAY_SECONDS [SPANS]]      (30 and 5)
#   SLICE_SECONDS=5 bench/neovim_pipe_vs_rpc.sh ...   (the default)
#   SCRIPT=tests/games/win.keys bench/neovim_pipe_vs_rpc.sh 120 1
#       (that key script instead, from its first frame: a game in full
#       swing, where most rows change; it must outlast PLAY_SECONDS x SPANS:
#       the won game lasts 140 s)
#
# Needs build/native (cmake --preset native && cmake --build --preset
# native), nvim and tmux; Linux (it reads /proc). CPU is the time the
# threads of each process spent running (/proc/PID/task/*/schedstat), so
# short wake-ups count in full.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
play=${1:-30}
spans=${2:-5}
slice=${SLICE_SECONDS:-5}
((slice > 0)) || { echo "bench: SLICE_SECONDS must be at least 1" >&2; exit 1; }
bin=$PWD/build/native/bin
for exe in padstorm padstorm-replay nvim-probe; do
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
ps=()
tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }
cleanup() {
    if ((${#ps[@]})); then kill -CONT "${ps[@]}" 2>/dev/null; kill "${ps[@]}" 2>/dev/null || true; fi
    tmux_ kill-server 2>/dev/null || true
    sleep 0.5   # Neovim may still be writing its cache
    rm -rf "$tmp" 2>/dev/null || true
}
trap cleanup EXIT
lua() { "$bin/nvim-probe" lua "$sock" "$@"; }

# The key script of both games: the ship walks to the right wall, then
# stays there for the whole run and a minute more; or SCRIPT.
if [[ -n ${SCRIPT:-} ]]; then
    cp "$SCRIPT" "$tmp/park.keys"
    # (Halted at its first frame.)
    ready() { [[ $(lua 'return vim.fn.getline(16)') == *'^'* ]]; }
else
    { printf 'right\n%.0s' 1 2 3 4 5 6 7; echo "*$(((play * spans * 2 + 60) * 20))"; } >"$tmp/park.keys"
    # (Parked at the right wall, then halted.)
    ready() { [[ $(lua 'return vim.fn.getline(16)') == " #$(printf '%14s' '')^#"* ]]; }
fi

# The ways, each a name and the Lua that starts its game in a Neovim with
# the plugin on its 'runtimepath'; the game's job is then in _G.bench_job.
names=("pipe (:Padstorm)" "RPC (--embed)")
starts=(
    "vim.cmd('Padstorm replay $tmp/park.keys')
     _G.bench_job = require('padstorm').job()"
    "_G.bench_job = vim.fn.jobstart({'$bin/padstorm', '--embed', '--replay', '$tmp/park.keys'}, {rpc = true})"
)
echo "Neovim $(nvim --version | head -n1 | cut -d' ' -f2), tmux $(tmux -V | cut -d' ' -f2), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
tmux_ -f /dev/null new-session -d -s bench -n keep -x 100 -y 40 'exec tail -f /dev/null'
nv=()
for i in "${!names[@]}"; do
    sock=$tmp/$i.sock
    tmux_ new-window -d -t bench -n "w$i" nvim --clean -n --listen "$sock" --cmd "set rtp^=$PWD/host/neovim"
    eventually lua 'return 1' || { echo "bench: Neovim did not start" >&2; exit 1; }
    nv+=("$(lua 'return vim.fn.getpid()')")
    lua "${starts[i]}" >/dev/null
    eventually lua 'assert(vim.fn.jobpid(_G.bench_job) > 0)' || { echo "bench: no game: ${names[i]}" >&2; exit 1; }
    ps+=("$(lua 'return vim.fn.jobpid(_G.bench_job)')")
    eventually ready || { echo "bench: no game ready in the current window: ${names[i]}" >&2; exit 1; }
    kill -STOP "${ps[i]}"
done
sleep 2

pids=("${ps[@]}" "${nv[@]}")
ways=${#names[@]}
# Plays each way alone for SLICE_SECONDS in turn, the other halted, until
# each has played $1 seconds, the pipe first in one round and the RPC in
# the next. (A stopped game misses its ticks; the next one comes at the
# next period, with no burst.)
take_turns() {
    local left=$1 t i k round=0
    while ((left > 0)); do
        t=$((left < slice ? left : slice))
        for ((k = 0; k < ways; k++)); do
            i=$(((k + round) % ways))
            kill -CONT "${ps[i]}"
            sleep "$t"
            kill -STOP "${ps[i]}"
        done
        left=$((left - t)) round=$((round + 1))
    done
}
sums=()
for ((span = 1; span <= spans; span++)); do
    a=() b=()
    for pid in "${pids[@]}"; do a+=("$(cpu_ns "$pid")"); done
    take_turns "$play"
    for pid in "${pids[@]}"; do b+=("$(cpu_ns "$pid")"); done
    for pid in "${ps[@]}"; do
        kill -0 "$pid" 2>/dev/null || { echo "bench: a game ended during the run" >&2; exit 1; }
    done
    echo "span $span of $spans, $play s each, taking turns $slice s at a time, load $(cut -d' ' -f1 /proc/loadavg): % of one core"
    both=()
    for ((g = 0; g < ways; g++)); do
        i=$g j=$((ways + g))
        both+=("$(percent $((a[i] + a[j])) $((b[i] + b[j])) "$play")")
        printf '  %-18s %s (padstorm %s, Neovim %s)\n' "${names[g]}:" "${both[g]}" \
            "$(percent "${a[i]}" "${b[i]}" "$play")" "$(percent "${a[j]}" "${b[j]}" "$play")"
    done
    ratio=$(awk -v p="${both[0]}" -v r="${both[1]}" 'BEGIN { if (r > 0) printf "%.2f", p / r; else printf "-" }')
    echo "  pipe / RPC:        $ratio"
    sums+=("$ratio")
done
echo "pipe / RPC, span by span: ${sums[*]}; median $(printf '%s\n' "${sums[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.2f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
