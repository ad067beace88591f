#!/usr/bin/env bash
# What a game costs in each editor it plays in, side by side in one run:
# padstorm + Vim (:Padstorm, padstorm --pipe its job), padstorm + Emacs
# (M-x padstorm, padstorm --pipe its process) and padstorm + Neovim
# (:Padstorm, padstorm --pipe its job), each in a tmux window of the
# script's own (100x40), all three measured over the same spans of
# PLAY_SECONDS. Each game's ship is parked at the right wall, where no shot
# of wave 1 falls. Each span prints every game's padstorm + editor as % of
# one core, and the two parts. Goal: each at most 1 %.
#
#   bench/editors.sh [PLAY_SECONDS [SPANS]]      (60 and 3)
#
# Needs build/native (cmake --preset native && cmake --build --preset
# native), vim, emacs (emacs-nox), nvim and tmux; Linux (it reads /proc).
# CPU is the time the threads of each process spent running
# (/proc/PID/task/*/schedstat), so short wake-ups count in full.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
play=${1:-60}
spans=${2:-3}
bin=$PWD/build/native/bin
[[ -x $bin/padstorm ]] || { echo "bench: build/native/bin/padstorm is missing: build first" >&2; exit 1; }
for tool in vim emacs nvim tmux; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done
[[ -r /proc/self/schedstat ]] || { echo "bench: needs Linux's /proc/PID/schedstat" >&2; exit 1; }

tmp=$(mktemp -d /tmp/padstorm-bench.XXXXXX)
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp TMPDIR=$tmp TERM=xterm-256color
unset NVIM NVIM_LISTEN_ADDRESS TMUX
tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }
cleanup() {
    tmux_ kill-server 2>/dev/null || true
    sleep 0.5
    rm -rf "$tmp" 2>/dev/null || true
}
trap cleanup EXIT

# The editors, each with the game started in it: a name, and its command.
names=("Vim" "Emacs" "Neovim")
commands=(
    "exec vim --clean --cmd 'set rtp^=$PWD/host/vim' --cmd 'runtime plugin/padstorm.vim' -c Padstorm"
    "exec emacs -nw -Q -L $PWD/host/emacs -l padstorm -f padstorm"
    "exec nvim --clean -n --cmd 'set rtp^=$PWD/host/neovim' -c Padstorm"
)
tmux_ -f /dev/null new-session -d -s bench -n keep -x 100 -y 40
editor=() game=()
for i in "${!names[@]}"; do
    tmux_ new-window -d -t bench -n "e$i" "${commands[i]}"
    screen() { tmux_ capture-pane -p -t "bench:e$i"; }
    has_ship() { screen | grep -q ' #  *\^  *#'; }
    eventually has_ship || { echo "bench: no game in ${names[i]}: $(screen | head -n 5)" >&2; exit 1; }
    tmux_ send-keys -t "bench:e$i" Right Right Right Right Right Right Right
    parked() { screen | grep -q ' #              \^#'; }
    eventually parked || { echo "bench: the ship did not reach the right wall in ${names[i]}" >&2; exit 1; }
    pane=$(tmux_ display-message -p -t "bench:e$i" '#{pane_pid}')
    editor+=("$pane")
    game+=("$(pgrep -P "$pane" -x padstorm)")
done
echo "Vim $(vim --version | head -n1 | awk '{ print $5 }'), Emacs $(emacs --version | head -n1 | awk '{ print $3 }')," \
    "Neovim $(nvim --version | head -n1 | cut -d' ' -f2), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
sleep 2

pids=("${editor[@]}" "${game[@]}")
n=${#names[@]}
for ((span = 1; span <= spans; span++)); do
    a=() b=()
    for pid in "${pids[@]}"; do a+=("$(cpu_ns "$pid")"); done
    sleep "$play"
    for pid in "${pids[@]}"; do b+=("$(cpu_ns "$pid")"); done
    for pid in "${game[@]}"; do
        kill -0 "$pid" 2>/dev/null || { echo "bench: a game ended during the run" >&2; exit 1; }
    done
    echo "span $span of $spans, $play s, load $(cut -d' ' -f1 /proc/loadavg): % of one core"
    for ((g = 0; g < n; g++)); do
        i=$g j=$((n + g))
        printf '  padstorm + %-7s %s (padstorm %s, %s %s)\n' "${names[g]}:" \
            "$(percent $((a[i] + a[j])) $((b[i] + b[j])) "$play")" "$(percent "${a[j]}" "${b[j]}" "$play")" \
            "${names[g]}" "$(percent "${a[i]}" "${b[i]}" "$play")"
    done
done
