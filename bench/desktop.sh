#!/usr/bin/env bash
# What a game of padstorm --desktop costs, side by side in one run with a
# terminal arcade game from Debian: padstorm + gedit and padstorm +
# Mousepad, each editor on a virtual X display of its own (Xvfb, whose
# drawing is counted with it), and nInvaders (Debian's ninvaders) in a
# tmux window of its own (the tmux server, its terminal, counted with it).
# The accessibility bus they share (its dbus-daemon and registry) is
# printed on its own line. Every game is measured over the same spans of
# PLAY_SECONDS; each padstorm's ship is parked at the right wall, where no
# shot of wave 1 falls. A last line gives a gedit showing the last frame
# of a game that has ended: what the editor costs by itself. Last, how
# long each editor takes to replace its text with a frame
# (bench/desktop_frame.py), and what each costs with frames put in whole or
# as the rows that changed (bench/desktop_rows.py).
#
#   bench/desktop.sh [PLAY_SECONDS [SPANS]]      (30 and 3)
#
# Needs build/native with --desktop, Xvfb, dbus-run-session, at-spi2-core,
# xdotool, gedit, mousepad, ninvaders and tmux; Linux (it reads /proc).
# CPU is the time the threads of each process spent running
# (/proc/PID/task/*/schedstat), so short wake-ups count in full.
set -euo pipefail
cd "$(dirname "$0")/.."
play=${1:-30}
spans=${2:-3}
bin=$PWD/build/native/bin
launcher=/usr/libexec/at-spi-bus-launcher
[[ -x $bin/padstorm ]] || { echo "bench: build/native/bin/padstorm is missing: build first" >&2; exit 1; }
for tool in Xvfb dbus-run-session xdotool gedit mousepad tmux /usr/games/ninvaders $launcher; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done
[[ -r /proc/self/schedstat ]] || { echo "bench: needs Linux's /proc/PID/schedstat" >&2; exit 1; }
if [[ -z ${PADSTORM_DESKTOP_BENCH_BUS:-} ]]; then
    exec dbus-run-session -- env PADSTORM_DESKTOP_BENCH_BUS=1 bash "$0" "$@" 2> >(grep -v '^dbus-daemon' >&2)
fi
. tests/lib.sh

tmp=$(mktemp -d /tmp/padstorm-desktop-bench.XXXXXX)
chmod 700 "$tmp"
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
export XDG_RUNTIME_DIR=$tmp TMPDIR=$tmp GSETTINGS_BACKEND=memory TERM=xterm-256color
unset NO_AT_BRIDGE WAYLAND_DISPLAY GDK_BACKEND TMUX
started=()
tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }
cleanup() {
    local pid
    tmux_ kill-server 2>/dev/null || true
    for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
    sleep 0.5
    rm -rf "$tmp" 2>/dev/null || true
}
trap cleanup EXIT
fatal() { echo "bench: $*" >&2; exit 1; }

"$launcher" --launch-immediately >/dev/null 2>&1 &
started+=($!)
bus_pid=$!

# Editor $1 (a process of its own) on a display of its own, and padstorm
# --desktop in it (in its empty document, before any game's picture), its
# ship parked at the right wall. Sets xvfb_pid, editor_pid and game_pid.
game_in() {
    local name=$1 dir
    dir=$(mktemp -d "$tmp/$1.XXXX")
    start_xvfb "$dir"
    started+=("$xvfb_pid")
    if [[ $name == gedit ]]; then gedit --standalone >/dev/null 2>&1 & else "$name" >/dev/null 2>&1 & fi
    editor_pid=$!
    started+=("$editor_pid")
    "$bin/padstorm" --desktop --editor "$name" >/dev/null 2>"$dir/game.err" &
    game_pid=$!
    started+=("$game_pid")
    playing() { grep -q "^padstorm: playing in $name (process $editor_pid)" "$dir/game.err"; }
    bound=60 eventually playing || fatal "no game in $name: $(cat "$dir/game.err")"
    sleep 1
    xdotool key Right Right Right Right Right Right Right
}
# First gedit with the picture of a game that has ended (Q): what the
# editor costs by itself.
game_in gedit
xdotool key q
ended() { ! kill -0 "$game_pid" 2>/dev/null; }
eventually ended || fatal "the game in the first gedit did not end"
idle=("$xvfb_pid" "$editor_pid")
game_in gedit
gedit=("$xvfb_pid" "$editor_pid" "$game_pid")
game_in mousepad
mousepad=("$xvfb_pid" "$editor_pid" "$game_pid")

tmux_ -f /dev/null new-session -d -s bench -n invaders -x 100 -y 40 /usr/games/ninvaders
sleep 1
tmux_ send-keys -t bench:invaders Space
invaders=$(tmux_ display-message -p -t bench:invaders '#{pane_pid}')
tmux_server=$(tmux_ display-message -p '#{pid}')
registry=$(pgrep -x at-spi2-registr -P 1 -n 2>/dev/null || true)
bus_daemons=("$bus_pid" $(pgrep -P "$bus_pid" 2>/dev/null || true) ${registry:+$registry})

echo "gedit $(dpkg-query -W -f='${Version}' gedit), Mousepad $(dpkg-query -W -f='${Version}' mousepad)," \
    "nInvaders $(dpkg-query -W -f='${Version}' ninvaders), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
sum() {
    local total=0 pid
    for pid in "$@"; do total=$((total + $(cpu_ns "$pid"))); done
    echo "$total"
}
groups=(
    "padstorm + gedit (padstorm, gedit, its Xvfb)|${gedit[2]}|${gedit[1]}|${gedit[0]}"
    "padstorm + Mousepad (padstorm, Mousepad, its Xvfb)|${mousepad[2]}|${mousepad[1]}|${mousepad[0]}"
    "nInvaders + tmux (nInvaders, tmux)|$invaders|$tmux_server"
    "the accessibility bus (shared)|${bus_daemons[*]}"
    "gedit with the last frame, no game (gedit, its Xvfb)|${idle[1]}|${idle[0]}"
)
for ((span = 1; span <= spans; span++)); do
    declare -A before=()
    for g in "${groups[@]}"; do
        IFS='|' read -r -a part <<<"$g"
        for p in "${part[@]:1}"; do before[$p]=$(sum $p); done
    done
    sleep "$play"
    kill -0 "${gedit[2]}" && kill -0 "${mousepad[2]}" || fatal "a game ended during the run"
    echo "span $span of $spans, $play s, load $(cut -d' ' -f1 /proc/loadavg): % of one core"
    for g in "${groups[@]}"; do
        IFS='|' read -r -a part <<<"$g"
        total_a=0 total_b=0 parts=()
        for p in "${part[@]:1}"; do
            a=${before[$p]} b=$(sum $p)
            total_a=$((total_a + a)) total_b=$((total_b + b))
            parts+=("$(percent "$a" "$b" "$play")")
        done
        printf '  %-55s %s (%s)\n' "${part[0]}:" "$(percent "$total_a" "$total_b" "$play")" "$(IFS=,; echo "${parts[*]}" | sed 's/,/, /g')"
    done
done

# Last, a frame's time in each editor: the first gedit, whose game has
# ended, and Mousepad, once its game has ended too.
echo "a frame's call on the accessibility bus (bench/desktop_frame.py):"
xdotool key q  # (DISPLAY is still Mousepad's, the display started last)
ended_mousepad() { ! kill -0 "${mousepad[2]}" 2>/dev/null; }
eventually ended_mousepad || fatal "the game in Mousepad did not end"
for app in gedit mousepad; do /usr/bin/python3 bench/desktop_frame.py "$app"; done
# And what each editor costs with the whole text replaced with every frame,
# or only the rows that changed (bench/desktop_rows.py), the same frames.
echo "the editor alone, whole text or changed rows, 20 frames a second (bench/desktop_rows.py):"
for mode in whole rows; do
    /usr/bin/python3 bench/desktop_rows.py gedit "${idle[1]}" "$mode" "$play"
    /usr/bin/python3 bench/desktop_rows.py mousepad "${mousepad[1]}" "$mode" "$play"
done
