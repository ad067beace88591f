#!/usr/bin/env bash
# End-to-end tests of padstorm --desktop in Debian's real gedit and Mousepad,
# on a virtual X display of the test's own (Xvfb), with a private D-Bus
# session (dbus-run-session) and the accessibility bus on it. The keys are
# typed with xdotool, as a keyboard would, while another X window (an
# xmessage) has the focus: padstorm hears them from the whole display.
# What the editor shows is read back through the accessibility bus, as a
# screen reader reads it (tests/desktop/probe.py): every key is checked by
# its effect on the picture, every frame seen against padstorm-replay of
# the game's recording, and the editor's last text against its last frame.
#
#   tests/desktop/e2e.sh BUILD_DIR          (BUILD_DIR: build/native)
#   E2E_RUNS="gedit_late mousepad" tests/desktop/e2e.sh BUILD_DIR
#
# Exits 77 with a SKIPPED line when a tool is missing. Every wait polls for
# what it waits for, with a generous bound. Logs go to BUILD_DIR/desktop-e2e/.
set -uo pipefail

build=$(cd "${1:?usage: e2e.sh BUILD_DIR}" && pwd) || exit 1
bin=$build/bin
here=$(cd "$(dirname "$0")" && pwd)
games=$(cd "$here/../games" && pwd)
python=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher

skip() {
    echo "SKIPPED: the desktop tests need $1, which is not installed (./test installs it)"
    exit 77
}
for tool in Xvfb dbus-run-session xdotool xmessage gedit mousepad; do
    command -v "$tool" >/dev/null || skip "$tool"
done
[[ -x $launcher ]] || skip "at-spi2-core's $launcher"
"$python" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2>/dev/null ||
    skip "Debian's python3-gi and gir1.2-atspi-2.0"
for exe in padstorm padstorm-replay; do
    [[ -x $bin/$exe ]] || { echo "e2e: $bin/$exe is missing: build first" >&2; exit 1; }
done
if [[ $("$bin/padstorm" --help) != *--desktop* ]]; then
    echo "e2e: $bin/padstorm was built without --desktop (libatspi2.0-dev, libxi-dev)" >&2
    exit 1
fi

# The whole run in a D-Bus session of its own, which ends with it.
if [[ -z ${PADSTORM_DESKTOP_E2E_BUS:-} ]]; then
    exec dbus-run-session -- env PADSTORM_DESKTOP_E2E_BUS=1 bash "$0" "$@"
fi

log=$build/desktop-e2e
rm -rf "$log"
mkdir -p "$log"
tmp=$(mktemp -d /tmp/padstorm-desktop-e2e.XXXXXX)
chmod 700 "$tmp"
# The editors' settings in memory, their files and caches in the test's own
# folders; the accessibility bridge on in every GTK program.
export HOME=$tmp/home TMPDIR=$tmp/tmp XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/config
export XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
unset NO_AT_BRIDGE WAYLAND_DISPLAY GDK_BACKEND
# Under the sanitizers: the bus library's own leak (tests/desktop/lsan.supp).
# (Its allocation is told by its whole stack: the slow unwinder.)
export LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0

. "$here/../lib.sh"
e2e_runs

# The processes the test started, ended at its end: each run is a subshell
# of its own, so they are kept in a file.
started_file=$tmp/started
started() { echo "$1" >>"$started_file"; }
cleanup() {
    local pid
    [[ -s $started_file ]] && while read -r pid; do kill "$pid" 2>/dev/null; done <"$started_file"
    remove_folder "$tmp" || true
    if [[ -s $log/failed ]]; then
        echo "e2e: $(wc -l <"$log/failed") failure(s); logs in $log"
    else
        echo "e2e: all passed"
    fi
}
trap cleanup EXIT

start_xvfb "$tmp"
started "$xvfb_pid"
"$launcher" --launch-immediately >"$log/bus-launcher.log" 2>&1 &
started $!

probe() { "$python" "$here/probe.py" "$@"; }
on_bus() { probe apps | grep -qx "$1"; }
bus_answers() { probe apps; }
eventually bus_answers || { echo "e2e: the accessibility bus did not come up (see $log/bus-launcher.log)"; exit 1; }

# The window that holds the focus while keys are typed: not the editor's.
xmessage -name focus-holder 'padstorm e2e: this window has the focus' >/dev/null 2>&1 &
started $!
holder=
find_holder() { holder=$(xdotool search --name '^focus-holder$' | head -n 1) && [[ -n $holder ]]; }
eventually find_holder || { echo "e2e: the focus-holding window did not appear"; exit 1; }
hold_focus() {
    xdotool windowfocus --sync "$holder" && [[ $(xdotool getwindowfocus) == "$holder" ]]
}

# --- The editors and the game -----------------------------------------------

# Starts editor $1 (gedit or mousepad) with its other arguments; its pid in
# editor_pid, once it is on the accessibility bus with a text widget.
start_editor() {
    local name=$1
    shift
    "$name" "$@" >"$log/$name.log" 2>&1 &
    editor_pid=$!
    started "$editor_pid"
    has_widget() { probe text "$name"; }
    eventually has_widget || fatal "$name did not appear on the accessibility bus (see $log/$name.log)"
}

# Starts padstorm --desktop with arguments $@; its pid in game_pid, its
# output in $log/game.out and game.err, its status in $log/game.status.
start_game() {
    rm -f "$log/game.status" "$log/game.pid"
    (
        "$bin/padstorm" --desktop "$@" >"$log/game.out" 2>"$log/game.err" &
        echo $! >"$log/game.pid"
        wait $!
        echo $? >"$log/game.status"
    ) &
    started $!
    has_pid() { [[ -s $log/game.pid ]]; }
    eventually has_pid || fatal "padstorm did not start"
    game_pid=$(cat "$log/game.pid")
    started "$game_pid"
}
game_ended() { [[ -s $log/game.status ]]; }
game_status() { cat "$log/game.status"; }
playing() { grep -q '^padstorm: playing in' "$log/game.err"; }

# Watches what editor $1 shows into $log/$1.frames (probe.py watch).
watch_editor() {
    rm -f "$log/$1.frames" "$log/$1.frames.ready" "$log/$1.frames.stop"
    probe watch "$1" "$log/$1.frames" &
    started $!
    watching() { [[ -e $log/$1.frames.ready ]]; }
    eventually watching "$1" || fatal "cannot watch $1's text"
}
stop_watching() { touch "$log/$1.frames.stop"; }

# Editor $1's picture now, its frames so far, and those after the first N.
picture_of() { probe text "$1"; }
frames_of() { echo $(($(wc -l <"$log/$1.frames") / 20)); }
frames_after() { tail -n "+$(($2 * 20 + 1))" "$log/$1.frames"; }
ship_at() { [[ $(picture_of "$1" | sed -n 16p) == " #$(printf "%$(($2 - 2))s" '')^"* ]]; }

# Types key $1 into the display, the focus-holding window having the focus.
type_key() {
    hold_focus || fail "the focus-holding window could not take the focus"
    xdotool key "$1"
}

# Right, Up and Down in editor $1, by their effects (key_effects_seen),
# the ship at column $2, $3 special attacks used so far.
key_effects() {
    local name=$1
    press() { type_key "$1"; }
    picture() { picture_of "$name"; }
    frames_kept() { frames_of "$name"; }
    frames_from() { frames_after "$name" "$1"; }
    key_effects_seen "$2" "$3"
}

# The game in editor $1 recorded into $2 ended with Q: status 0, the
# editor's text its last frame, every frame it showed one of padstorm-replay.
quit_and_compare() {
    local name=$1 rec=$2
    type_key q
    eventually game_ended && [[ $(game_status) == 0 ]] && ok "Q ends the game in $name with status 0" ||
        fatal "after Q: status '$(cat "$log/game.status" 2>/dev/null)', $(cat "$log/game.err")"
    stop_watching "$name"
    only_game_keys "$rec" && [[ $(grep -v '^\*' "$rec" | tail -n 1) == *q ]] &&
        ok "the recording holds the keys that acted, ending with q" || fail "the recording: $(tr '\n' ' ' <"$rec")"
    replay_last "$rec" >"$log/$name.last.expected"
    picture_of "$name" >"$log/$name.last"
    cmp -s "$log/$name.last" "$log/$name.last.expected" &&
        ok "$name keeps the last frame, padstorm-replay --last's for the recording" ||
        fail "$name's text differs from the recording's last frame: $(diff "$log/$name.last.expected" "$log/$name.last" | head -n 6)"
    replay_frames "$rec" >"$log/$name.replay"
    "$python" - "$log/$name.frames" "$log/$name.replay" <<'PY' && ok "every one of the $(frames_of "$name") pictures $name showed is a frame of padstorm-replay" ||
import sys
def pictures(path):
    lines = open(path, encoding="utf-8").read().split("\n")[:-1]
    return [("\n".join(lines[i:i + 20])) for i in range(0, len(lines), 20)]
seen, expected = pictures(sys.argv[1]), set(pictures(sys.argv[2]))
strangers = [p for p in seen if p not in expected]
if strangers or len(seen) < 10:
    print("\n".join(strangers[:1]))
    sys.exit(1)
PY
        fail "$name showed a picture that is no frame of the recording's replay (above), or too few"
}

# ---------------------------------------------------------------------------
gedit_late() {
    local rec=$log/gedit.keys
    start_game --record "$rec"
    waiting() { grep -q 'waiting for a text editor: open gedit, Mousepad' "$log/game.err"; }
    eventually waiting && ok "started before any editor, it says it waits for one" ||
        fatal "no word of waiting: $(cat "$log/game.err")"
    start_editor gedit
    eventually playing && ok "it plays in gedit, opened later" || fatal "no game in gedit: $(cat "$log/game.err")"
    watch_editor gedit
    eventually ship_at gedit 9 || fatal "no ship in gedit: $(picture_of gedit)"
    local i
    for i in 1 2 3; do type_key Left; done
    eventually ship_at gedit 6 && ok "three Lefts, typed in another window, move the ship three columns left" ||
        fail "Left x3: the ship's row is '$(picture_of gedit | sed -n 16p)'"
    key_effects gedit 6 0
    [[ $(xdotool getwindowfocus) == "$holder" ]] && ok "the keys were typed with the focus elsewhere" ||
        fail "the focus moved to $(xdotool getwindowfocus)"
    quit_and_compare gedit "$rec"
    kill "$editor_pid" 2>/dev/null
}

mousepad_game() {
    local rec=$log/mousepad.keys gedit_pid
    start_editor gedit
    gedit_pid=$editor_pid
    start_editor mousepad
    start_game --editor Mousepad --record "$rec"
    eventually playing && grep -q 'playing in mousepad' "$log/game.err" &&
        ok "--editor Mousepad plays in the running Mousepad, not in the gedit opened before it" ||
        fatal "no game in Mousepad: $(cat "$log/game.err")"
    picture_of gedit >"$log/gedit.untouched"
    [[ ! -s $log/gedit.untouched || $(cat "$log/gedit.untouched") == "" ]] && ok "gedit's document stays empty" ||
        fail "gedit's document: $(head -n 2 "$log/gedit.untouched")"
    kill "$gedit_pid"
    watch_editor mousepad
    eventually ship_at mousepad 9 || fatal "no ship in Mousepad: $(picture_of mousepad)"
    type_key Left
    eventually ship_at mousepad 8 && ok "Left moves the ship one column left" ||
        fail "Left: the ship's row is '$(picture_of mousepad | sed -n 16p)'"
    key_effects mousepad 8 0
    quit_and_compare mousepad "$rec"

    # The recording replayed in the same Mousepad, its last frame there.
    cp "$rec" "$log/mousepad.replayed"
    start_game --editor mousepad --replay "$log/mousepad.replayed"
    eventually game_ended && [[ $(game_status) == 0 ]] && grep -q 'score' "$log/game.out" &&
        ok "--replay plays the recording in Mousepad to its q, status 0" || fail "--replay: $(cat "$log/game.err" "$log/game.out")"
    picture_of mousepad >"$log/mousepad.replay.last"
    cmp -s "$log/mousepad.replay.last" "$log/mousepad.last.expected" &&
        ok "the replay leaves the recording's last frame" || fail "the replay's last text differs"

    # A kept game of many minutes, stopped by Q typed elsewhere: status 0.
    start_game --editor mousepad --replay "$games/win.keys"
    eventually playing || fatal "no replay in Mousepad: $(cat "$log/game.err")"
    replaying() { [[ $(picture_of mousepad | grep -c .) == 20 ]]; }
    eventually replaying || fatal "the replay shows no picture"
    type_key q
    eventually game_ended && [[ $(game_status) == 0 ]] && grep -q 'the game was stopped' "$log/game.out" &&
        ok "Q typed during a replay stops it, status 0" ||
        fail "Q during a replay: status '$(cat "$log/game.status" 2>/dev/null)', $(cat "$log/game.out" "$log/game.err")"
    kill "$editor_pid" 2>/dev/null
}

editor_closed() {
    local name rec
    for name in gedit mousepad; do
        rec=$log/closed.$name.keys
        start_editor "$name"
        start_game --record "$rec"
        eventually playing || fatal "no game in $name"
        eventually ship_at "$name" 9 || fatal "no ship in $name"
        type_key Left
        eventually ship_at "$name" 8 || fatal "Left did not move the ship in $name"
        kill "$editor_pid"
        eventually game_ended && [[ $(game_status) == 0 ]] &&
            ok "$name closing mid-game ends the game with status 0" ||
            fail "$name closed: status '$(cat "$log/game.status" 2>/dev/null)', $(cat "$log/game.err")"
        [[ $(grep -v '^\*' "$rec" | tail -n 1) == *close ]] && ok "the recording ends with close" ||
            fail "the recording after $name closed: $(tr '\n' ' ' <"$rec")"
        wait "$editor_pid" 2>/dev/null
    done
}

# The other desktops' editors: Pluma (MATE) and GNOME Text Editor (GTK 4),
# each played, Left and Q, and left with the recording's last frame.
other_editors() {
    local name rec
    for name in pluma gnome-text-editor; do
        if ! command -v "$name" >/dev/null; then
            echo "SKIPPED: $name is not installed (./test installs it)"
            continue
        fi
        rec=$log/$name.keys
        start_editor "$name"
        start_game --editor "$name" --record "$rec"
        eventually playing || fatal "no game in $name: $(cat "$log/game.err")"
        eventually ship_at "$name" 9 || fatal "no ship in $name"
        type_key Left
        eventually ship_at "$name" 8 && ok "$name: Left moves the ship" || fail "$name: Left did not move the ship"
        type_key q
        eventually game_ended && [[ $(game_status) == 0 ]] || fatal "$name: Q did not end the game"
        replay_last "$rec" >"$log/$name.last.expected"
        picture_of "$name" >"$log/$name.last"
        cmp -s "$log/$name.last" "$log/$name.last.expected" &&
            ok "$name: Q ends the game with status 0, keeping the recording's last frame" ||
            fail "$name's text differs from the recording's last frame"
        kill "$editor_pid"
    done
}

# An editor that stops answering (stopped by SIGSTOP) holds padstorm for
# a few seconds at most: the game ends with status 1, saying so, and the
# recording ends complete.
editor_hangs() {
    local rec=$log/hung.keys
    start_editor gedit
    start_game --record "$rec"
    eventually playing || fatal "no game in gedit"
    eventually ship_at gedit 9 || fatal "no ship in gedit"
    kill -STOP "$editor_pid"
    bound=30 eventually game_ended && [[ $(game_status) == 1 ]] &&
        grep -q 'gedit stopped answering on the accessibility bus; the game has ended' "$log/game.err" &&
        ok "gedit stopped mid-game: the game ends with status 1, saying gedit stopped answering" ||
        fail "gedit stopped: status '$(cat "$log/game.status" 2>/dev/null)', $(cat "$log/game.err")"
    [[ $(grep -v '^\*' "$rec" | tail -n 1) == *close ]] && ok "the recording ends with close" ||
        fail "the recording after gedit stopped: $(tr '\n' ' ' <"$rec")"
    kill -CONT "$editor_pid"
}

users_text_kept() {
    local file=$tmp/notes.txt
    printf 'my notes\nkeep them\n' >"$file"
    cp "$file" "$log/notes.before"
    start_editor gedit "$file"
    has_notes() { picture_of gedit | grep -q 'my notes'; }
    eventually has_notes || fatal "gedit does not show the file"
    start_game --record "$tmp/never.keys"
    told() { grep -q 'gedit holds text, which padstorm leaves alone' "$log/game.err"; }
    eventually told && ! playing && ok "an editor holding the user's text is left alone, and said so" ||
        fail "with gedit holding text: $(cat "$log/game.err")"
    eventually has_notes && cmp -s "$file" "$log/notes.before" && ok "its text and its file are as they were" ||
        fail "the user's text changed: $(picture_of gedit | head -n 2)"
    kill "$game_pid"
    eventually game_ended && [[ ! -e $tmp/never.keys ]] && ok "ended while it waits, it leaves no recording behind" ||
        fail "ended while waiting: status '$(cat "$log/game.status" 2>/dev/null)', recording $(ls "$tmp/never.keys" 2>&1)"
    kill "$editor_pid" 2>/dev/null
    wait "$editor_pid" 2>/dev/null
}

play_desktop() {
    local source rec=$log/play.keys
    source=$(cd "$here/../.." && pwd)
    if [[ ! -f $source/build/native/build.ninja ]]; then
        ok "./play desktop not tried: the clone's build/native is not configured (it would build it)"
        return
    fi
    rm -f "$log/game.status"
    (
        cd "$source" && ./play desktop --record "$rec" >"$log/game.out" 2>"$log/game.err"
        echo $? >"$log/game.status"
    ) &
    started $!
    playing_gedit() { grep -q '^padstorm: playing in gedit' "$log/game.err"; }
    eventually playing_gedit && ok "./play desktop opens gedit and plays in it" ||
        fatal "./play desktop: $(tail -n 3 "$log/game.err")"
    started "$(sed -n 's/^padstorm: playing in gedit (process \([0-9]*\)).*/\1/p' "$log/game.err")"
    eventually ship_at gedit 9 || fatal "no ship in ./play desktop's gedit"
    type_key Left
    eventually ship_at gedit 8 || fail "Left did not move the ship in ./play desktop's gedit"
    type_key q
    eventually game_ended && [[ $(game_status) == 0 && $(grep -v '^\*' "$rec" | tail -n 1) == *q ]] &&
        ok "Q ends it with status 0, --record FILE recorded" ||
        fail "./play desktop after Q: status '$(cat "$log/game.status" 2>/dev/null)', $(tr '\n' ' ' <"$rec")"
}

refusals() {
    local out status
    out=$(env -u DISPLAY "$bin/padstorm" --desktop --record "$tmp/no-display.keys" 2>&1)
    status=$?
    ((status == 2)) && [[ $out == *'needs an X display, and DISPLAY is not set'* && ! -e $tmp/no-display.keys ]] &&
        ok "no X display: refused with status 2, saying how, no recording left" ||
        fail "no display: status $status, '$out'"
    out=$(env -u DISPLAY WAYLAND_DISPLAY=wayland-0 "$bin/padstorm" --desktop 2>&1)
    status=$?
    ((status == 2)) && [[ $out == *'Wayland session'* ]] && ok "a Wayland session without X: status 2, said" ||
        fail "Wayland: status $status, '$out'"
    # A D-Bus session with no accessibility bus: no service may be started.
    cat >"$tmp/bare-bus.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default"><allow send_destination="*"/><allow own="*"/></policy>
</busconfig>
CONF
    dbus-run-session --config-file="$tmp/bare-bus.conf" -- bash -c '"$1" --desktop 2>"$2"' _ "$bin/padstorm" \
        "$log/bare-bus.err" 2>/dev/null
    status=$?
    out=$(cat "$log/bare-bus.err")
    ((status == 2)) && [[ $out == 'padstorm: no accessibility bus answers'*'toolkit-accessibility true'* ]] &&
        ok "no accessibility bus: refused with status 2, saying how to turn it on" ||
        fail "no accessibility bus: status $status, '$out'"
    out=$("$bin/padstorm" --desktop --pipe 2>&1)
    status=$?
    ((status == 2)) && [[ $out == *'--desktop plays in a desktop text editor'* ]] &&
        ok "--desktop with --pipe: a bad option, status 2" || fail "--desktop --pipe: status $status, '$out'"
}

# What a run started (editors, games, watchers) ends with it, whether it
# passed or stopped at a failure: the next run begins with none of them.
shared_processes=$(wc -l <"$started_file")
desktop_run() {
    local pid
    run "$@"
    tail -n "+$((shared_processes + 1))" "$started_file" | while read -r pid; do kill "$pid" 2>/dev/null; done
    head -n "$shared_processes" "$started_file" >"$started_file.kept" && mv "$started_file.kept" "$started_file"
    gone_from_bus() { ! probe apps | grep -qxE 'gedit|mousepad|pluma|gnome-text-editor'; }
    eventually gone_from_bus || fail "an editor of run $1 stays on the accessibility bus after it"
}

desktop_run refusals "no display, a Wayland session, no accessibility bus, a bad option"
desktop_run gedit_late "padstorm started first, gedit opened later: the keys by their effects, Q, the frames"
desktop_run mousepad_game "--editor Mousepad beside a gedit: Left, the keys' effects, Q, the frames; --replay"
desktop_run editor_closed "gedit and Mousepad closing mid-game"
desktop_run other_editors "Pluma and GNOME Text Editor"
desktop_run editor_hangs "gedit stops answering mid-game"
desktop_run users_text_kept "an editor holding the user's text"
desktop_run play_desktop "./play desktop --record FILE"
[[ ! -s $log/failed ]]
