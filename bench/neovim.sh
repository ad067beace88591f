#!/usr/bin/env bash
# What padstorm and its Neovim cost while a game is played, side by side in
# one run: four Neovims, each in a tmux window of the script's own (100x40),
# measured in the same spans, each for PLAY_SECONDS of them: one playing the
# game started with :Padstorm (padstorm its job), one playing the game
# started from a shell (padstorm on its socket), the floor, one woken 20
# times a second by a Lua timer that does nothing (as often as a game wakes
# its Neovim), and one showing the frames of the same game by its own 20 Hz
# timer, with no padstorm (bench/neovim_redraw.lua): what Neovim costs to
# show the game at all. Each span prints every process's share of one core,
# and each game's padstorm + Neovim against the floor. Then the :Padstorm
# game goes on to MEMORY_SECONDS of play for the peak memory of both,
# Neovim's before and after.
#
# The games replay one key script, which parks the ship at the right wall,
# where no shot of wave 1 falls, and the fourth Neovim shows that script's
# frames (from padstorm-replay): all show the same frames. Each is halted
# as soon as its ship is parked, and plays on only in its turns, so they
# stay within a few ticks of each other.
#
# The four take turns within each span, SLICE_SECONDS at a time, the others
# halted meanwhile (the Lua timers stopped, padstorm stopped): programs
# woken 20 times a second on the same two cores slow each other by turns as
# their phases drift, and a game's Neovim measured beside another cost up
# to three times what it cost alone. Taking turns, each is measured alone,
# and all of them through the same minutes. SLICE_SECONDS=0 runs them all
# at once.
#
#   bench/neovim.sh [PLAY_SECONDS [SPANS [MEMORY_SECONDS]]]      (60, 3 and 600)
#   SLICE_SECONDS=5 bench/neovim.sh ...   (the default; 0: all at once)
#   BEFORE=../other bench/neovim.sh ...   (also another clone's build, both ways)
#
# Needs build/native (cmake --preset native && cmake --build --preset
# native), nvim and tmux; Linux (it reads /proc). CPU is the time the
# threads of each process spent running (/proc/PID/task/*/schedstat), so
# short wake-ups count in full.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
play=${1:-60}
spans=${2:-3}
memory=${3:-600}
slice=${SLICE_SECONDS:-5}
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
# (Neovim at $sock.)
lua() { "$bin/nvim-probe" lua "$sock" "$@"; }
peak_kb() { awk '/^VmHWM:/ { print $2 }' /proc/"$1"/status; }

# Neovim $1 in tmux window $2 (the session is made with the first), with the
# rest as its arguments; its pid in $nvim_pid.
start_nvim() {
    local at=$1 window=$2
    shift 2
    if [[ $window == floor ]]; then
        tmux_ -f /dev/null new-session -d -s bench -n "$window" -x 100 -y 40 nvim --clean -n --listen "$at" "$@"
    else
        tmux_ new-window -d -t bench -n "$window" nvim --clean -n --listen "$at" "$@"
    fi
    sock=$at
    eventually lua 'return 1' || { echo "bench: Neovim did not start" >&2; exit 1; }
    nvim_pid=$(lua 'return vim.fn.getpid()')
}
# Waits for the ship of the game in the Neovim at $1 to be parked at the
# right wall, and halts the game there (its padstorm $2 stopped).
park() {
    sock=$1
    parked() { [[ $(lua 'return vim.fn.getline(16)') == " #$(printf '%14s' '')^#"* ]]; }
    eventually parked || { echo "bench: the ship did not reach the right wall: $(cat "$tmp/padstorm.err")" >&2; exit 1; }
    kill -STOP "$2"
}

echo "Neovim $(nvim --version | head -n1 | cut -d' ' -f2), tmux $(tmux -V | cut -d' ' -f2), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

# The floor: Neovim woken 20 times a second by a Lua timer that does nothing.
start_nvim "$tmp/floor.sock" floor
floor_nvim=$nvim_pid
lua '_G.bench_timer = vim.loop.new_timer()
     bench_timer:start(50, 50, vim.schedule_wrap(function() end))' >/dev/null

# The key script of every game: the ship walks to the right wall, then
# stays there for the whole run and a minute more.
{ printf 'right\n%.0s' 1 2 3 4 5 6 7; echo "*$(((play * spans + memory + 60) * 20))"; } >"$tmp/park.keys"
# Neovim showing the script's frames by itself, halted at its first.
"$bin/padstorm-replay" --utf8 "$tmp/park.keys" >"$tmp/park.frames"
start_nvim "$tmp/redraw.sock" redraw
redraw_nvim=$nvim_pid
lua 'assert(loadfile(...))(select(2, ...))' "$PWD/bench/neovim_redraw.lua" "$tmp/park.frames" >/dev/null
lua 'bench_redraw:stop()' >/dev/null
redrawn() { [[ $(lua 'return vim.fn.getline(16)') == *'^'* ]]; }
eventually redrawn || { echo "bench: Neovim shows no frame of its own" >&2; exit 1; }

names=() nv=()
# The game of clone $1 started with :Padstorm (padstorm its job), named $2.
plugin_game() {
    sock=$tmp/${#names[@]}.sock
    start_nvim "$sock" "g${#names[@]}" --cmd "set rtp^=$1/host/neovim" -c "Padstorm replay $tmp/park.keys"
    eventually lua 'return require("padstorm").job()' || { echo "bench: no game from :Padstorm" >&2; exit 1; }
    ps+=("$(lua 'return vim.fn.jobpid(require("padstorm").job())')")
    nv+=("$nvim_pid")
    park "$sock" "${ps[-1]}"
    names+=("$2")
}
# The game of clone $1 started from a shell, on its Neovim's socket, named $2.
socket_game() {
    sock=$tmp/${#names[@]}.sock
    start_nvim "$sock" "g${#names[@]}"
    "$1/build/native/bin/padstorm" --server "$sock" --replay "$tmp/park.keys" 2>"$tmp/padstorm.err" &
    ps+=("$!")
    nv+=("$nvim_pid")
    park "$sock" "${ps[-1]}"
    names+=("$2")
}
plugin_game "$PWD" ":Padstorm (its job)"
nvim_start_kb=$(peak_kb "${nv[0]}")
socket_game "$PWD" "from a shell (socket)"
if [[ -n ${BEFORE:-} ]]; then
    plugin_game "$(cd "$BEFORE" && pwd)" "before: :Padstorm"
    socket_game "$(cd "$BEFORE" && pwd)" "before: from a shell"
fi
sleep 2

pids=("$floor_nvim" "$redraw_nvim" "${ps[@]}" "${nv[@]}")
games=${#names[@]}
# Taking turns: the floor's and the redraw's timers stop and start again
# (a Neovim stopped by a signal would draw its whole screen again when it
# goes on), and a game's padstorm is stopped by SIGSTOP, its Neovim then
# idle.
turn() { # turn N go|halt: the floor, the redraw, then each game
    local socks=(floor redraw) timers=(bench_timer bench_redraw)
    if (($1 < 2)); then
        "$bin/nvim-probe" lua "$tmp/${socks[$1]}.sock" "${timers[$1]}:$([[ $2 == go ]] && echo again || echo stop)()" >/dev/null
    else
        kill "-$([[ $2 == go ]] && echo CONT || echo STOP)" "${ps[$1 - 2]}"
    fi
}
# Plays each one alone for SLICE_SECONDS in turn, the others halted, until
# each has played $1 seconds. (A stopped game misses its ticks; the next
# one comes at the next period, with no burst.)
take_turns() {
    local left=$1 n=$((2 + games)) t i
    for ((i = 0; i < n; i++)); do turn "$i" halt; done
    while ((left > 0)); do
        t=$((left < slice ? left : slice))
        for ((i = 0; i < n; i++)); do
            turn "$i" go
            sleep "$t"
            turn "$i" halt
        done
        left=$((left - t))
    done
    for ((i = 0; i < n; i++)); do turn "$i" go; done
}
# All at once: all play from the first span on.
if ((slice == 0)); then
    for ((i = 0; i < 2 + games; i++)); do turn "$i" go; done
fi
for ((span = 1; span <= spans; span++)); do
    a=() b=()
    for pid in "${pids[@]}"; do a+=("$(cpu_ns "$pid")"); done
    if ((slice > 0)); then take_turns "$play"; else sleep "$play"; fi
    for pid in "${pids[@]}"; do b+=("$(cpu_ns "$pid")"); done
    for pid in "${ps[@]}"; do
        kill -0 "$pid" 2>/dev/null || { echo "bench: a game ended during the run" >&2; exit 1; }
    done
    floor=$(percent "${a[0]}" "${b[0]}" "$play")
    if ((slice > 0)); then
        echo "span $span of $spans, $play s each, taking turns $slice s at a time, load $(cut -d' ' -f1 /proc/loadavg): % of one core"
    else
        echo "span $span of $spans, $play s, all at once, load $(cut -d' ' -f1 /proc/loadavg): % of one core"
    fi
    redraw=$(percent "${a[1]}" "${b[1]}" "$play")
    echo "  the floor, Neovim woken 20 times a second:  $floor"
    printf '  %-43s %s, %s times the floor\n' "Neovim showing the game by itself:" "$redraw" \
        "$(awk -v t="$redraw" -v f="$floor" 'BEGIN { if (f > 0) printf "%.1f", t / f; else printf "-" }')"
    for ((g = 0; g < games; g++)); do
        i=$((2 + g)) j=$((2 + games + g))
        both=$(percent $((a[i] + a[j])) $((b[i] + b[j])) "$play")
        printf '  %-43s %s (padstorm %s, Neovim %s), %s times the floor\n' "${names[g]}:" "$both" \
            "$(percent "${a[i]}" "${b[i]}" "$play")" "$(percent "${a[j]}" "${b[j]}" "$play")" \
            "$(awk -v t="$both" -v f="$floor" 'BEGIN { if (f > 0) printf "%.1f", t / f; else printf "-" }')"
    done
done

if ((memory > 0)); then
    sleep "$((memory > play * spans ? memory - play * spans : 0))"
    kill -0 "${ps[0]}" 2>/dev/null || { echo "bench: the game ended during the run" >&2; exit 1; }
    nvim_end_kb=$(peak_kb "${nv[0]}")
    echo "Neovim's peak resident memory (:Padstorm):  ${nvim_start_kb} kB at the start, ${nvim_end_kb} kB after $memory s of play ($((nvim_end_kb - nvim_start_kb)) kB more)"
fi
echo "padstorm's peak resident memory (:Padstorm): $(peak_kb "${ps[0]}") kB"
