#!/usr/bin/env bash
# ./play wine --record FILE, as a player runs it from a folder of their own:
# the game starts in Wine's Notepad, and FILE, named from that folder, holds
# the game's keys when Q ends it; padstorm-replay.exe, which ./play wine
# builds, plays it back to Notepad's last frame.
#
#   tests/wine/play.sh SOURCE_DIR BUILD_DIR
#
# BUILD_DIR must be SOURCE_DIR/build/windows, the build ./play wine uses
# (built, with the probe): anywhere else ./play would build it all again.
# The Wine prefix is ./play's own, made on the first run.
set -euo pipefail

src=$(cd "${1:?usage: play.sh SOURCE_DIR BUILD_DIR}" && pwd)
build=$(cd "${2:?usage: play.sh SOURCE_DIR BUILD_DIR}" && pwd)
if [[ $build != "$src/build/windows" ]]; then
    echo "SKIPPED: ./play wine builds in $src/build/windows, not in $build"
    exit 77
fi
for tool in wine wineserver winepath Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (./test installs it)"; exit 77; }
done
bin=$build/bin

. "$src/tests/lib.sh"
log=$build/e2e/play
rm -rf "$log"
mkdir -p "$log/player"
export WINEPREFIX=$build/wineprefix-play  # ./play wine's own
export WINEDEBUG=-all
xvfb_pid=
play_pid=
cleanup() {
    local rc=$?
    if [[ -n ${DISPLAY:-} ]]; then wineserver -k 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    if ((failures)); then
        echo "play: $failures failure(s); logs in $log"
    elif ((rc)); then
        echo "play: stopped by an unexpected error (exit status $rc); logs in $log"
    else
        echo "play: all passed"
    fi
}
trap cleanup EXIT
start_xvfb "$log"
timeout 120 wineserver -w || true

probe() { wine "$bin/padstorm-probe.exe" "$@"; }
long=120000  # the first run makes the prefix meanwhile

echo "# usage: FILE missing, another option"
for args in "--record" "--replay x.keys" "--record a.keys b.keys"; do
    # shellcheck disable=SC2086  # the words are the arguments
    if out=$("$src/play" wine $args 2>&1); then
        fail "./play wine $args started"
    else
        [[ $? == 2 && $out == *'usage: ./play wine [--record FILE]'* ]] && ok "./play wine $args: the usage, status 2" ||
            fail "./play wine $args: '$out'"
    fi
done

echo "# ./play wine --record game.keys, from the player's folder"
(cd "$log/player" && exec "$src/play" wine --record game.keys) >"$log/play.out" 2>&1 &
play_pid=$!
# Not before ./play has made its prefix and started the game.
starting() { grep -q 'play: close the notice' "$log/play.out"; }
bound=600 eventually starting || fatal "./play wine did not start the game: $(tail -n 5 "$log/play.out")"
probe notice $long >"$log/notice" || fatal "no notice appeared: $(tail -n 5 "$log/play.out")"
probe notice-ok 20000 || fatal "cannot press the notice's OK"
probe wait-text $long "$log/first" frame 'has:WAVE: 1' || fatal "no frame arrived in Notepad"
W=$(xdotool search --name 'Notepad' | head -n1)
[[ -n $W ]] || fatal "no X window for Notepad"
xdotool key --window "$W" --delay 30 Left Left Left 2>>"$log/xdotool.log"
probe wait-text 20000 "$log/left" 'cell:6:15:^' && ok "Left x3 moved the ship" || fatal "Left x3 did not move the ship"
xdotool key --window "$W" q 2>>"$log/xdotool.log"
play_ended() { ! kill -0 "$play_pid" 2>/dev/null; }
bound=60 eventually play_ended || fatal "./play wine still runs after Q"
wait "$play_pid" && ok "./play wine ended with status 0 after Q" || fail "./play wine ended with status $?"
probe text "$log/last" || fatal "cannot read Notepad's text"
rec=$log/player/game.keys
[[ -f $rec ]] || fatal "no game.keys in the player's folder: $(ls "$log/player")"
# Each tick's keys, a line "KEYS *N" standing for N ticks.
keys=$(tr -d '\r' <"$rec" | sed 's/#.*//' |
    awk '{ n = 1; if ($NF ~ /^\*[0-9]+$/) { n = substr($NF, 2); NF-- } if (NF) for (i = 0; i < n; i++) printf "%s ", $0 }')
[[ $keys == 'left left left q ' ]] && ok "the recording holds the game's keys: $keys" || fail "the recording's keys: '$keys'"
[[ -f $bin/padstorm-replay.exe ]] || fail "./play wine did not build padstorm-replay.exe"
(cd "$log/player" && wine "$bin/padstorm-replay.exe" --last game.keys) >"$log/replay" 2>"$log/replay.err" ||
    fail "padstorm-replay.exe refused the recording: $(cat "$log/replay.err")"
# Notepad may have typed the q at its caret after the last frame.
[[ $(head -c 1 "$log/last") == q ]] && sed -i '1s/^q//' "$log/last"
if sed -n '2,21p' "$log/replay" | cmp -s - "$log/last"; then
    ok "padstorm-replay.exe plays the recording to Notepad's last frame"
else
    fail "the replay's last frame is not Notepad's (see $log/replay and $log/last)"
fi

((failures == 0))
