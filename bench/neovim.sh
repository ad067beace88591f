#!/usr/bin/env bash
# What padstorm and its Neovim cost while a game is played: CPU time over a
# minute of play, for padstorm started from a shell (the socket) and then
# for padstorm started with :Padstorm (a job of its Neovim), and the peak
# memory of both, Neovim's before and after a long game with :Padstorm.
# Each Neovim runs in a tmux window of the script's own (100x40), the ship
# parked at the right wall, where no shot of wave 1 falls.
#
#   bench/neovim.sh [PLAY_SECONDS [MEMORY_SECONDS]]      (60 and 600)
#
# Needs build/native (cmake --preset native && cmake --build --preset
# native), nvim and tmux; Linux (it reads /proc). CPU is the time the
# threads of each process spent running (/proc/PID/task/*/schedstat), so
# short wake-ups count in full.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
play=${1:-60}
memory=${2:-600}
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
sock=$tmp/nvim.sock
ps_pid=
tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }
cleanup() {
    if [[ -n $ps_pid ]]; then kill "$ps_pid" 2>/dev/null || true; fi
    tmux_ kill-server 2>/dev/null || true
    sleep 0.5   # Neovim may still be writing its cache
    rm -rf "$tmp" 2>/dev/null || true
}
trap cleanup EXIT
# (Neovim at $sock.)
lua() { "$bin/nvim-probe" lua "$sock" "$@"; }

# Nanoseconds all threads of process $1 have run.
cpu_ns() {
    local sum=0 f
    for f in /proc/"$1"/task/*/schedstat; do sum=$((sum + $(cut -d' ' -f1 "$f"))); done
    echo "$sum"
}
# Percent of one core between two cpu_ns readings $1 $2 over $3 seconds.
percent() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.2f", (b - a) / (s * 1e9) * 100 }'; }
peak_kb() { awk '/^VmHWM:/ { print $2 }' /proc/"$1"/status; }

tmux_ -f /dev/null new-session -d -s bench -x 100 -y 40 nvim --clean -n --listen "$sock"
eventually lua 'return 1' || { echo "bench: Neovim did not start" >&2; exit 1; }
nvim_pid=$(lua 'return vim.fn.getpid()')

echo "Neovim $(nvim --version | head -n1 | cut -d' ' -f2), tmux $(tmux -V | cut -d' ' -f2), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# For comparison: Neovim alone, idle, and woken 20 times a second by a Lua
# timer that does nothing (what any client of 20 frames a second costs it
# at the least).
a=$(cpu_ns "$nvim_pid"); sleep 10; b=$(cpu_ns "$nvim_pid")
echo "Neovim idle:                                $(percent "$a" "$b" 10) % of one core"
lua '_G.bench_timer = vim.loop.new_timer()
     bench_timer:start(50, 50, vim.schedule_wrap(function() end))' >/dev/null
a=$(cpu_ns "$nvim_pid"); sleep 10; b=$(cpu_ns "$nvim_pid")
lua 'bench_timer:stop()' >/dev/null
echo "Neovim woken 20 times a second, no work:    $(percent "$a" "$b" 10) % of one core"

# Parks the ship at the right wall of the game in tmux window $1 (name or
# index; Neovim at $2) and measures padstorm (pid $3) and that Neovim (pid
# $4) over $play seconds of play. Sets nvim_start_kb.
measure() {
    local window=$1 at=$2 game=$3 editor=$4 a_ps a_nv b_ps b_nv
    sock=$at
    has_frame() { [[ $(lua 'return vim.fn.getline(16)') == *'^'* ]]; }
    eventually has_frame || { echo "bench: no frame in Neovim: $(cat "$tmp/padstorm.err")" >&2; exit 1; }
    tmux_ send-keys -t "bench:$window" Right Right Right Right Right Right Right
    parked() { [[ $(lua 'return vim.fn.getline(16)') == " #$(printf '%14s' '')^#"* ]]; }
    eventually parked || { echo "bench: the ship did not reach the right wall" >&2; exit 1; }
    sleep 2
    nvim_start_kb=$(peak_kb "$editor")
    a_ps=$(cpu_ns "$game"); a_nv=$(cpu_ns "$editor")
    sleep "$play"
    b_ps=$(cpu_ns "$game"); b_nv=$(cpu_ns "$editor")
    kill -0 "$game" 2>/dev/null || { echo "bench: the game ended during the run" >&2; exit 1; }
    echo "  padstorm:                                 $(percent "$a_ps" "$b_ps" "$play") % of one core"
    echo "  its Neovim:                               $(percent "$a_nv" "$b_nv" "$play") % of one core"
    echo "  together:                                 $(percent $((a_ps + a_nv)) $((b_ps + b_nv)) "$play") % of one core"
}

# padstorm started from a shell, finding that Neovim on its socket.
"$bin/padstorm" --server "$sock" 2>"$tmp/padstorm.err" &
ps_pid=$!
echo "over $play s of play, padstorm started from a shell (socket):"
measure 0 "$sock" "$ps_pid" "$nvim_pid"
kill "$ps_pid"
wait "$ps_pid" 2>/dev/null || true
ps_pid=

# The same with the plugin: a second Neovim, started with :Padstorm, whose
# job padstorm is.
plugin_sock=$tmp/plugin.sock
tmux_ new-window -d -t bench -n plugin nvim --clean -n --listen "$plugin_sock" \
    --cmd "set rtp^=$PWD/host/neovim" -c Padstorm
sock=$plugin_sock
eventually lua 'return require("padstorm").job()' || { echo "bench: no game from :Padstorm" >&2; exit 1; }
plugin_nvim=$(lua 'return vim.fn.getpid()')
plugin_ps=$(lua 'return vim.fn.jobpid(require("padstorm").job())')
echo "over $play s of play, padstorm started with :Padstorm (its job):"
measure plugin "$plugin_sock" "$plugin_ps" "$plugin_nvim"

if ((memory > 0)); then
    sleep "$((memory > play ? memory - play : 0))"
    kill -0 "$plugin_ps" 2>/dev/null || { echo "bench: the game ended during the run" >&2; exit 1; }
    nvim_end_kb=$(peak_kb "$plugin_nvim")
    echo "Neovim's peak resident memory (:Padstorm):  ${nvim_start_kb} kB at the start, ${nvim_end_kb} kB after $memory s of play ($((nvim_end_kb - nvim_start_kb)) kB more)"
fi
echo "padstorm's peak resident memory (:Padstorm): $(peak_kb "$plugin_ps") kB"
