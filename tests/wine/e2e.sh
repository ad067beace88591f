#!/usr/bin/env bash
# End-to-end tests of padstorm.exe in Wine's own Notepad, and in a Notepad
# built like Windows 11's, on a virtual X display of its own.
#
#   tests/wine/e2e.sh BUILD_DIR [classic|notepad11|record|all] [PADSTORM_EXE [ARG...]]
#
# BUILD_DIR: build/windows, which has the probe and the test Notepad;
# PADSTORM_EXE: the padstorm.exe to test, BUILD_DIR/bin/padstorm.exe unless
# given (the one unpacked from the zip, say), started with the ARGs, which
# it ignores.
#
# classic: runs 1 and 2, in Wine's Notepad with its "Edit" control;
# notepad11: runs 3 to 6, in padstorm-notepad11.exe, whose text controls are
# rich edits of class "RichEditD2DPT", made a moment after its window;
# record: runs 7 to 9, padstorm.exe --record FILE in Wine's Notepad, the
# FILEs it refuses, and none made before the game starts.
# Without the second argument, all of them.
#
# Needs wine, Xvfb and xdotool. The Wine prefix is BUILD_DIR/wineprefix,
# made on the first run and reused afterwards. Every wait polls for what it
# waits for, with a generous bound; nothing here depends on how fast the
# machine is, but for run 5's check that the game gives up waiting for a
# text control in time (see there). Logs and the texts read from Notepad go to BUILD_DIR/e2e/RUNS/.
set -euo pipefail

build=$(cd "${1:?usage: e2e.sh BUILD_DIR [classic|notepad11|record]}" && pwd)
runs=${2:-all}
case $runs in all | classic | notepad11 | record) ;; *) echo "e2e: unknown runs: $runs" >&2; exit 2 ;; esac
wants() { [[ $runs == all || $runs == "$1" ]]; }
bin=$build/bin
padstorm_exe=${3:-$bin/padstorm.exe}
padstorm_args=("${@:4}")
for exe in "$padstorm_exe" "$bin/padstorm-probe.exe" "$bin/padstorm-notepad11.exe" "$bin/padstorm-replay.exe"; do
    [[ -f $exe ]] || { echo "e2e: $exe is missing: build first" >&2; exit 1; }
done
for tool in wine wineserver Xvfb xdotool; do
    # ./test installs them all; elsewhere say plainly what did not run.
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (./test installs it)"; exit 77; }
done

export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer
log=$build/e2e/$runs
# Another padstorm.exe keeps its logs apart: e2e/RUNS-FOLDER.
if [[ -n ${3:-} ]]; then log=$log-$(basename "$(dirname "$padstorm_exe")"); fi
rm -rf "$log"
mkdir -p "$log"

# Bounds, in milliseconds for the probe. They only limit how long a failing
# run takes; a passing run goes on as soon as its condition holds.
long=60000
short=20000

. "$(dirname "$0")/../lib.sh"
xvfb_pid=
ps_pid=
np_pid=

cleanup() {
    local rc=$?
    # Only this prefix's Wine processes, which this script started.
    if [[ -n ${WINEPREFIX:-} && -n ${DISPLAY:-} ]]; then wineserver -k 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    if ((failures)); then
        echo "e2e: $failures failure(s); logs in $log"
    elif ((rc)); then
        echo "e2e: stopped by an unexpected error (exit status $rc); logs in $log"
    else
        echo "e2e: all passed"
    fi
}
trap cleanup EXIT

probe() { wine "$bin/padstorm-probe.exe" "$@"; }

start_xvfb "$log"
echo "e2e: display $DISPLAY, prefix $WINEPREFIX"

# Let a wineserver left over from another run of this prefix (with another
# display) finish first; then keep one running for the whole test.
timeout 120 wineserver -w || true
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "e2e: making the Wine prefix (once)"
    wineboot -i >"$log/wineboot.log" 2>&1 || fatal "wineboot failed (see $log/wineboot.log)"
    timeout 300 wineserver -w || true
fi
wineserver -p
# A crash must end the process with a report on stderr, not wait in a dialog.
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
# A monospaced font in Notepad, so a screenshot shows the grid aligned.
wine reg add 'HKCU\Software\Microsoft\Notepad' /v lfFaceName /t REG_SZ /d 'DejaVu Sans Mono' /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Microsoft\Notepad' /v iPointSize /t REG_DWORD /d 110 /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Microsoft\Notepad' /v fWrap /t REG_DWORD /d 0 /f >/dev/null 2>&1

start_notepad() {
    wine notepad >"$log/notepad.$1.out" 2>&1 &
    np_pid=$!
    probe wait-window Notepad $long >/dev/null || fatal "Notepad did not open"
}

start_padstorm() {
    wine "$padstorm_exe" "${padstorm_args[@]}" >"$log/padstorm.$1.out" 2>"$log/padstorm.$1.err" &
    ps_pid=$!
}

running() { kill -0 "$ps_pid" 2>/dev/null; }

# Waits (bounded) for the wine command that started Notepad to end.
end_notepad() {
    for ((i = 0; i < 300; i++)); do
        kill -0 "$np_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$np_pid" 2>/dev/null && fail "Notepad did not end"
    wait "$np_pid" 2>/dev/null || true
}

# Waits (bounded) for padstorm.exe to end; its exit status in $status.
wait_padstorm_end() {
    for ((i = 0; i < 600; i++)); do
        running || break
        sleep 0.1
    done
    if running; then
        status=timeout
        return 1
    fi
    set +e
    wait "$ps_pid"
    status=$?
    set -e
    return 0
}

# The end of a run: exit status 0 and no crash report from Wine.
check_clean_end() {
    local run=$1
    [[ $status == 0 ]] && ok "$run: exit status 0" || fail "$run: exit status $status"
    if grep -a -q -i -E 'unhandled|exception|page fault|backtrace' "$log/padstorm.$run.err"; then
        fail "$run: Wine reports a crash:"
        head -n 20 "$log/padstorm.$run.err"
    else
        ok "$run: no crash report"
    fi
    # Our program writes nothing on standard output but the message-filter
    # hook's lines (CR LF: the C runtime's text mode).
    if grep -a -q -v -x $'MSG!\r' "$log/padstorm.$run.out"; then
        fail "$run: unexpected output: $(head -c 200 "$log/padstorm.$run.out")"
    fi
}

# Reads Notepad's text into $log/$1 (exact bytes).
read_text() { probe text "$log/$1" || fatal "cannot read Notepad's text"; }

# Types keys into the X window $W.
# (xdotool warns about the focus of a display without a window manager.)
keys() { xdotool key --window "$W" --delay 30 "$@" 2>>"$log/xdotool.log"; }

# Row r (0 to 19) of a frame file, without its CR LF.
row() { sed -n "$(($2 + 1))p" "$log/$1" | tr -d '\r\n'; }

# The fixed parts of every frame of wave 1 before any damage or energy use.
check_frame() {
    local f=$1 what=$2 bad=0 r
    [[ $(stat -c %s "$log/$f") == 1240 ]] || { fail "$what: $(stat -c %s "$log/$f") bytes, not 1240"; return; }
    [[ $(grep -c $'\r$' "$log/$f") == 20 ]] || { fail "$what: not 20 lines ended by CR LF"; return; }
    local blank
    blank=$(printf '%60s' '')
    local box_top=" #################$(printf '%42s' '')"
    [[ $(row "$f" 0) == "$blank" ]] || bad=1
    [[ $(row "$f" 1) == "$box_top" ]] || bad=1
    [[ $(row "$f" 17) == "$box_top" ]] || bad=1
    [[ $(row "$f" 18) == "$blank" ]] || bad=1
    [[ $(row "$f" 19) == "$(printf '%-60s' ' CONTROLS: Left/Right=Move  Up=Shoot  Down=Special  Q=Quit')" ]] || bad=1
    for ((r = 2; r <= 16; r++)); do
        local line
        line=$(row "$f" "$r")
        [[ ${#line} == 60 && ${line:0:2} == ' #' && ${line:17:3} == '#  ' ]] || bad=1
    done
    [[ $(row "$f" 2) == *"#  WAVE: 1$(printf '%33s' '')" ]] || bad=1
    [[ $(row "$f" 4) == *"#  SCORE: "* ]] || bad=1
    [[ $(row "$f" 6) == *"#  HEALTH: "* ]] || bad=1
    [[ $(row "$f" 8) == *"#  ENERGY: "* ]] || bad=1
    # The ship: one ^, on row 15.
    [[ $(grep -o '\^' "$log/$f" | wc -l) == 1 && $(row "$f" 15) == *'^'* ]] || bad=1
    if ((bad)); then
        fail "$what: not the frame of wave 1; got:"
        cat -A "$log/$f" | head -n 20
    else
        ok "$what: a 60 by 20 frame of wave 1 with the box, the panel and the controls line"
    fi
}

# ---------------------------------------------------------------------------
if wants classic; then
echo "# run 1: Notepad already open"
start_notepad 1

# The game's glyphs 0xA5 and 0xBA reach Notepad as the characters U+00A5 and
# U+00BA and come back unchanged: Wine's ANSI code page is Windows-1252 here.
cp=$(probe codepage | tr -d '\r')
[[ $cp == "acp=1252 narrow=A5BA wide=U+00A5U+00BA" ]] && ok "code page: $cp" || fail "code page: $cp"

marker="nothing from the game yet"
probe set-text "$marker" || fatal "cannot set Notepad's text"
start_padstorm 1
probe notice $long >"$log/notice.1" || fatal "no notice appeared"
tr -d '\r' <"$log/notice.1" >"$log/notice.1.txt"
grep -q -x 'caption=padstorm' "$log/notice.1.txt" && ok "notice: caption padstorm" || fail "notice caption: $(head -n1 "$log/notice.1.txt")"
if grep -q -x 'Static id=.* text=Close this window, open Notepad, and enjoy!' "$log/notice.1.txt"; then
    ok "notice: text \"Close this window, open Notepad, and enjoy!\""
else
    fail "notice text:"; cat "$log/notice.1.txt"
fi
# One button, OK; an icon beside the text (SS_ICON).
if [[ $(grep -c '^Button ' "$log/notice.1.txt") == 1 ]] && grep -q -x 'Button id=.* text=OK' "$log/notice.1.txt" &&
    grep -q -E '^Static id=[0-9]+ style=[0-9a-f]{6}[02468ace]3 text=$' "$log/notice.1.txt"; then
    ok "notice: an icon and one button, OK"
else
    fail "notice controls:"; cat "$log/notice.1.txt"
fi
# While the notice is open nothing is written: Notepad's text stays ours.
if probe wait-text 2000 "$log/during-notice.1" differs; then
    fail "Notepad's text changed while the notice was open"
else
    [[ $(cat "$log/during-notice.1") == "$marker" ]] && ok "nothing written while the notice is open" ||
        fail "Notepad's text while the notice was open: $(head -c 100 "$log/during-notice.1")"
fi
running || fatal "padstorm.exe ended while its notice was open"

probe notice-ok $short || fatal "cannot press the notice's OK"
probe wait-no-window '#32770' $long || fatal "the notice did not close"
ok "notice closed with OK"

# The first frames: an open Notepad is found and takes the frames.
probe wait-text $long "$log/first.1" frame 'has:WAVE: 1' || fatal "no frame arrived in the open Notepad"
check_frame first.1 "first frame"
[[ $(row first.1 15) == " #       ^       #$(printf '%42s' '')" ]] && ok "the ship starts in the middle, row 15" ||
    fail "ship row: '$(row first.1 15)'"

# Keys typed into Notepad. xdotool sends them to Notepad's X window; Wine
# turns them into keyboard input that passes the low-level hooks of every
# Wine process, ours included.
W=$(xdotool search --name 'Notepad' | head -n1)
[[ -n $W ]] || fatal "no X window for Notepad"

keys Left Left Left
probe wait-text $short "$log/left.1" 'cell:6:15:^' && ok "Left x3: the ship is at column 6" ||
    fail "Left x3: row 15 is '$(row left.1 15)'"
# To the right wall, out of the way of the enemies' fire, which could
# otherwise end the game before the test does.
keys Right Right Right Right Right Right Right Right Right Right
probe wait-text $short "$log/right.1" 'cell:16:15:^' && ok "Right x10: the ship is at column 16, the last" ||
    fail "Right x10: row 15 is '$(row right.1 15)'"

# Up: a laser above the ship. It flies for less than a second, so a probe
# that was held up elsewhere may miss it: fire again (one laser at a time).
fired=0
for ((i = 0; i < 5 && !fired; i++)); do
    keys Up
    probe wait-text 5000 "$log/up.1" 'col:16:|' && fired=1
done
((fired)) && ok "Up: a laser | above the ship" || fail "Up: no laser seen"

# Down: energy 100 -> 75 for good, the charge mark above the ship, then the
# five columns of the beam.
keys Down
probe wait-text $short "$log/down.1" 'has:ENERGY: 0000000. ' && ok "Down: energy bar 0000000." ||
    fail "Down: row 8 is '$(row down.1 8)'"
# The mark shows for 7 ticks and the beam for 4: a probe held up on a busy
# machine may miss them, so try again with the next attempt (four in all,
# as energy allows).
seen_charge=0
seen_beam=0
for ((i = 0; i < 4 && !(seen_charge && seen_beam); i++)); do
    if ((i > 0)); then
        probe wait-text $short - 'not:!' >/dev/null || true
        keys Down
    fi
    if probe wait-text 5000 "$log/charge.1" 'cell:16:14:|' 'cell:15:14: ' 'cell:17:14: ' ||
        probe wait-text 5000 "$log/charge.1" 'cell:16:14:-' 'cell:15:14: ' 'cell:17:14: '; then
        seen_charge=1
    fi
    probe wait-text 5000 "$log/beam.1" 'beam:16' && seen_beam=1
done
((seen_charge)) && ok "Down: the charge mark above the ship" || fail "Down: no charge mark seen"
((seen_beam)) && ok "Down: the beam of ! over columns 14 to 18" || fail "Down: no beam seen"

# Notepad's open menu once it differs from $1, polled for up to 10 s (while
# Notepad switches menus, for a moment none is open).
menu_after() {
    local now=$1 i
    for ((i = 0; i < 100; i++)); do
        now=$(probe menu | tr -d '\r')
        [[ $now == "$1" || $now == none ]] || break
        sleep 0.1
    done
    echo "$now"
}

# The keys are not taken away from Notepad: Alt+F opens its File menu (a key
# with Alt arrives as WM_SYSKEYDOWN), Right and Left move to the next menu
# and back, and the same Right and Left move the ship.
keys alt+f
if probe wait-window '#32768' $short >/dev/null; then
    ok "Alt+F reached Notepad: its File menu is open"
    m1=$(probe menu | tr -d '\r')
    keys Left
    m2=$(menu_after "$m1")
    probe wait-text $short "$log/menu-left.1" 'cell:15:15:^' && ship=ok || ship=no
    [[ $m2 != "$m1" && $m2 != none && $ship == ok ]] && ok "Left moves Notepad's menu ($m1 -> $m2) and the ship" ||
        fail "Left with the menu open: menu $m1 -> $m2, ship $ship"
    keys Right
    m3=$(menu_after "$m2")
    probe wait-text $short "$log/menu-right.1" 'cell:16:15:^' && ship=ok || ship=no
    [[ $m3 == "$m1" && $ship == ok ]] && ok "Right moves Notepad's menu back and the ship" ||
        fail "Right with the menu open: menu $m2 -> $m3, ship $ship"
    keys Escape Escape
    probe wait-no-window '#32768' $short || fail "Notepad's menu did not close on Escape"
else
    fail "Alt+F did not open Notepad's menu: the key was consumed"
fi
running || fatal "padstorm.exe ended during play: $(row right.1 10) $(row right.1 11)"

# Q ends the game; the last frame stays in Notepad.
keys q
if wait_padstorm_end; then ok "Q ended padstorm.exe"; else fatal "padstorm.exe still runs after Q"; fi
check_clean_end 1
read_text last.1
sleep 1
read_text last-later.1
# Notepad also got the q. If it handled it after the last frame was written,
# the q stands at the caret, the start of the text, before that frame.
if [[ $(head -c 1 "$log/last.1") == q && $(stat -c %s "$log/last.1") == 1241 ]]; then
    tail -c +2 "$log/last.1" >"$log/last-frame.1"
    echo "     (Notepad typed the q after the last frame)"
else
    cp "$log/last.1" "$log/last-frame.1"
fi
check_frame last-frame.1 "last frame after Q"
cmp -s "$log/last.1" "$log/last-later.1" && ok "the last frame stays" || fail "Notepad's text changed after the end"
# Notepad got the q too, so its text counts as changed: discard it, or
# closing would ask whether to save.
probe discard || true
probe close-notepad || true
if ! probe wait-no-window Notepad $short; then
    echo "     (Notepad did not close: ending this prefix's Wine processes)"
    wineserver -k || true
    wineserver -p
fi
end_notepad

# ---------------------------------------------------------------------------
echo "# run 2: Notepad opened after the notice is closed, and closed during play"
probe wait-no-window Notepad $long || fatal "a Notepad is still open"
start_padstorm 2
probe notice $long >"$log/notice.2" || fatal "no notice appeared"
probe notice-ok $short || fatal "cannot press the notice's OK"
probe wait-no-window '#32770' $long || fatal "the notice did not close"
# Three seconds without Notepad: the game keeps looking for it.
sleep 3
running && ok "padstorm.exe waits for Notepad" || fatal "padstorm.exe ended while waiting for Notepad"
start_notepad 2
probe wait-text $long "$log/first.2" frame 'has:WAVE: 1' && ok "a Notepad opened later is found" ||
    fatal "no frame arrived in the Notepad opened later"
check_frame first.2 "first frame in the later Notepad"
# The ship to the right wall, where no shot of wave 1 falls: from then on
# the game cannot end by itself, only by Q or a refused frame.
W=$(xdotool search --name 'Notepad' | head -n1)
keys Right Right Right Right Right Right Right
probe wait-text $short "$log/right.2" 'cell:16:15:^' || fatal "Right x7: row 15 is '$(row right.2 15)'"

# About 20 frames a second: measured by the probe over two seconds of its
# own undisturbed looking (see "rate" in probe.cpp). The range, 10 to 30, is
# wide for a loaded machine and still tells a broken pace: no wait between
# frames, or a far slower timer.
# A measurement counts only when the probe could look undisturbed for most
# of it; on a machine too busy for that only the upper bound is checked
# (the probe can miss frames, never invent them), and the test says so.
measured=0
for ((i = 0; i < 2 && !measured; i++)); do
    r=$(probe rate 2000 10000 | tr -d '\r')
    rate=${r#rate=}
    rate=${rate%%.*}
    elapsed=${r#*elapsed_ms=}
    elapsed=${elapsed%% *}
    ((elapsed <= 3000)) && measured=1
done
if ((rate >= 30)); then
    fail "frames: $r, more than 30 a second"
elif ((!measured)); then
    ok "frames: at most 30 a second ($r); SKIPPED the lower bound: the probe was held up too long to count"
elif ((rate >= 10)); then
    ok "frames: $r"
else
    fail "frames: $r, fewer than 10 a second"
fi
probe wait-text $short "$log/moving.2" frame differs && ok "the picture changes" || fail "the picture did not change"
probe wait-text $short "$log/shot.2" 'byte:BA' && ok "the enemies' 0xBA shots reach Notepad as the byte 0xBA" ||
    fail "no 0xBA shot seen"

# Closing Notepad ends the game at the next frame, without a crash. Wine's
# Notepad hides its window at once but its windows are destroyed only when
# its process has ended, about two seconds later; until then the game's
# frame waits in the send, and the first refused frame is the one after.
edit=$(probe edit | tr -d '\r')
[[ -n $edit ]] || fatal "no edit control"
probe close-notepad || fatal "cannot close Notepad"
probe wait-no-window Notepad $long || fatal "Notepad did not close"
probe wait-destroyed "$edit" $long || fatal "Notepad's edit control was never destroyed"
destroyed=$(date +%s%N)
if wait_padstorm_end; then
    ok "closing Notepad ended padstorm.exe ($((($(date +%s%N) - destroyed) / 1000000)) ms after its edit control went; polled every 100 ms)"
else
    fail "padstorm.exe still runs 60 s after Notepad closed"
fi
check_clean_end 2
end_notepad
fi

# ---------------------------------------------------------------------------
# Windows 11's Notepad: its text is a rich edit of class "RichEditD2DPT"
# inside a "NotepadTextBox", one per tab, made a moment after the window.
# padstorm-notepad11.exe builds that window tree with Wine's own rich edit.
if wants notepad11; then

# Starts padstorm-notepad11.exe with the given options, for run $1.
start_notepad11() {
    local run=$1
    shift
    wine "$bin/padstorm-notepad11.exe" "$@" >"$log/notepad11.$run.out" 2>&1 &
    np_pid=$!
    probe wait-window Notepad $long >/dev/null || fatal "padstorm-notepad11 did not open"
}

# Waits (bounded) until padstorm-notepad11.exe of run $1 has said $2.
notepad11_said() {
    local i
    for ((i = 0; i < 300; i++)); do
        tr -d '\r' <"$log/notepad11.$1.out" | grep -q -a -x -- "$2" && return 0
        sleep 0.1
    done
    return 1
}

# Starts padstorm.exe and closes its notice with OK.
start_past_notice() {
    start_padstorm "$1"
    probe notice $long >/dev/null || fatal "no notice appeared"
    probe notice-ok $short || fatal "cannot press the notice's OK"
    probe wait-no-window '#32770' $long || fatal "the notice did not close"
}

# ---------------------------------------------------------------------------
echo "# run 3: Windows 11's Notepad, opened after the notice, its text control 1.5 s later"
start_past_notice 3
start_notepad11 3 --late 1500
# The game, looking every 100 ms, finds the window long before its text
# control exists; it must wait for the control and then play in it.
notepad11_said 3 'control tab=1 shown=1' || fatal "padstorm-notepad11 made no text control"
probe wait-text $long "$log/first.3" frame 'has:WAVE: 1' && ok "frames arrive in the rich edit made 1.5 s after the window" ||
    fatal "no frame arrived in the rich edit"
probe raw "$log/first-raw.3" || true
check_frame first.3 "first frame in the rich edit (read line by line)"
[[ $(row first.3 15) == " #       ^       #$(printf '%42s' '')" ]] && ok "the ship starts in the middle, row 15" ||
    fail "ship row: '$(row first.3 15)'"

W=$(xdotool search --name 'Notepad' | head -n1)
[[ -n $W ]] || fatal "no X window for padstorm-notepad11"
keys Left Left Left
probe wait-text $short "$log/left.3" 'cell:6:15:^' && ok "Left x3 typed into the rich edit: the ship is at column 6" ||
    fail "Left x3: row 15 is '$(row left.3 15)'"
keys Right Right Right Right Right Right Right Right Right Right
probe wait-text $short "$log/right.3" 'cell:16:15:^' || fail "Right x10: row 15 is '$(row right.3 15)'"
probe wait-text $short "$log/shot.3" frame 'byte:BA' && ok "the enemies' 0xBA shots reach the rich edit as the byte 0xBA" ||
    fail "no 0xBA shot seen in the rich edit"
running || fatal "padstorm.exe ended during play: $(row right.3 10) $(row right.3 11)"

keys q
q_at=$(date +%s%N)
if wait_padstorm_end; then
    # How long Wine takes to end padstorm.exe, key and last tick included:
    # run 5 allows for it.
    q_to_end=$((($(date +%s%N) - q_at) / 1000000))
    ok "Q ended padstorm.exe (gone $q_to_end ms after the key)"
else
    fatal "padstorm.exe still runs after Q"
fi
check_clean_end 3
read_text last.3
sleep 1
read_text last-later.3
# The rich edit had the focus and typed the q too, at its caret, the start
# of the text, if that came after the last frame.
if [[ $(head -c 1 "$log/last.3") == q ]]; then
    tail -c +2 "$log/last.3" >"$log/last-frame.3"
    echo "     (the rich edit typed the q after the last frame)"
else
    cp "$log/last.3" "$log/last-frame.3"
fi
check_frame last-frame.3 "last frame after Q, in the rich edit"
cmp -s "$log/last.3" "$log/last-later.3" && ok "the last frame stays" || fail "the rich edit's text changed after the end"
probe close-notepad || true
probe wait-no-window Notepad $long || fail "padstorm-notepad11 did not close"
end_notepad

# ---------------------------------------------------------------------------
echo "# run 4: Windows 11's Notepad with three tabs, two of them hidden; closed during play"
start_notepad11 4 --tabs --late 500
notepad11_said 4 'control tab=3 shown=1' || fatal "padstorm-notepad11 made no text controls"
probe controls | tr -d '\r' >"$log/controls.4"
# The hidden tabs come first in the system's order, so taking the first
# rich edit found would take a hidden one.
if [[ $(cut -d' ' -f2- "$log/controls.4") == $'visible=0 text=tab 1\nvisible=0 text=tab 2\nvisible=1 text=tab 3' ]]; then
    ok "three rich edits, the two hidden ones listed first"
else
    fatal "rich edits: $(cat "$log/controls.4")"
fi
# The rich edit, a Unicode window, takes the 8-bit 0xA5 and 0xBA as U+00A5
# and U+00BA and gives them back unchanged (0xA5 comes only in later waves).
cp=$(probe codepage | tr -d '\r')
[[ $cp == "acp=1252 narrow=A5BA wide=U+00A5U+00BA" ]] && ok "rich edit code page: $cp" || fail "rich edit code page: $cp"

start_past_notice 4
probe wait-text $long "$log/first.4" frame 'has:WAVE: 1' && ok "frames arrive in the shown tab" ||
    fatal "no frame arrived in the shown tab"
check_frame first.4 "first frame in the shown tab"
W=$(xdotool search --name 'Notepad' | head -n1)
keys Right Right Right Right Right Right Right
probe wait-text $short "$log/right.4" 'cell:16:15:^' && ok "Right x7 typed into the shown tab: the ship is at column 16" ||
    fatal "Right x7: row 15 is '$(row right.4 15)'"
probe controls | tr -d '\r' >"$log/controls-playing.4"
[[ $(cut -d' ' -f2- "$log/controls-playing.4" | head -n2) == $'visible=0 text=tab 1\nvisible=0 text=tab 2' ]] &&
    ok "the hidden tabs keep their text" || fail "hidden tabs: $(cat "$log/controls-playing.4")"

edit=$(probe edit | tr -d '\r')
[[ -n $edit ]] || fatal "no text control"
probe close-notepad || fatal "cannot close padstorm-notepad11"
probe wait-destroyed "$edit" $long || fatal "the rich edit was never destroyed"
destroyed=$(date +%s%N)
if wait_padstorm_end; then
    ok "closing the window ended padstorm.exe ($((($(date +%s%N) - destroyed) / 1000000)) ms after its rich edit went)"
else
    fail "padstorm.exe still runs 60 s after the window closed"
fi
check_clean_end 4
end_notepad
# No text from another program reached the hidden tabs; the shown one took
# the probe's two and then the game's frames (at least the first one and
# the one after Right).
closed=$(grep -a '^closed ' "$log/notepad11.4.out" | tr -d '\r')
if [[ $closed =~ ^closed\ tab=1:0\ tab=2:0\ tab=3:([0-9]+)$ ]] && ((BASH_REMATCH[1] >= 4)); then
    ok "no frame reached the hidden tabs; the shown one took $((BASH_REMATCH[1] - 2))"
else
    fail "texts taken by the tabs: $closed"
fi

# ---------------------------------------------------------------------------
echo "# run 5: a \"Notepad\" whose text control never appears"
# The game gives up after its 5 s wait for a text control and must be gone
# within that and one second more, plus the time Wine takes to end it
# (measured after Q in run 3: over a second here, against next to nothing
# on Windows). The clock starts when the notice's box is destroyed, which
# is when MessageBoxA returns (Wine hides the box some two seconds before,
# on a display with no window manager).
start_notepad11 5 --never
start_padstorm 5
box=$(probe wait-window '#32770' $long | tr -d '\r') || fatal "no notice appeared"
probe notice-ok $short || fatal "cannot press the notice's OK"
probe wait-destroyed "$box" $long || fatal "the notice did not close"
closed_at=$(date +%s%N)
since_close() { echo $((($(date +%s%N) - closed_at) / 1000000)); }
while running && (($(since_close) < 4000)); do sleep 0.1; done
running && ok "padstorm.exe still waits for a text control 4 s after its notice closed" ||
    fail "padstorm.exe ended $(since_close) ms after its notice closed, before its wait for a text control was over"
allowed=$((6000 + q_to_end))
while running && (($(since_close) < allowed)); do sleep 0.05; done
waited=$(since_close)
if ! running && ((waited < allowed)); then
    ok "padstorm.exe ended by itself, gone $waited ms after its notice closed (allowed: 5 s + 1 s + $q_to_end ms)"
else
    fail "padstorm.exe still ran $waited ms after its notice closed (allowed: 5 s + 1 s + $q_to_end ms)"
fi
wait_padstorm_end || true
check_clean_end 5
probe close-notepad || true
probe wait-no-window Notepad $long || fail "padstorm-notepad11 did not close"
end_notepad
if grep -a -q '^settext' "$log/notepad11.5.out"; then
    fail "the game wrote into the window: $(grep -a '^settext' "$log/notepad11.5.out" | head -n3)"
else
    ok "nothing was written into the window"
fi

# ---------------------------------------------------------------------------
echo "# run 6: a Notepad with both an \"Edit\" child and a rich edit, made 1.5 s after the window"
# The classic Notepad can be caught before its "Edit" child exists too; and
# when there is one, the "Edit" is the screen, whatever else is inside.
start_past_notice 6
start_notepad11 6 --edit --late 1500
notepad11_said 6 'control edit' || fatal "padstorm-notepad11 made no \"Edit\" child"
probe wait-text $long "$log/first.6" frame 'has:WAVE: 1' && ok "frames arrive in the \"Edit\" child made 1.5 s after the window" ||
    fatal "no frame arrived in the \"Edit\" child"
probe close-notepad || fatal "cannot close padstorm-notepad11"
if wait_padstorm_end; then ok "closing the window ended padstorm.exe"; else fail "padstorm.exe still runs 60 s after the window closed"; fi
check_clean_end 6
end_notepad
closed=$(grep -a '^closed ' "$log/notepad11.6.out" | tr -d '\r')
if [[ $closed =~ ^closed\ tab=1:0\ edit:([0-9]+)$ ]] && ((BASH_REMATCH[1] >= 1)); then
    ok "the \"Edit\" child took the frames ($((BASH_REMATCH[1])) before the window closed), the rich edit none"
else
    fail "texts taken: $closed"
fi
fi

# ---------------------------------------------------------------------------
# padstorm.exe --record FILE: the keys of the game, as a key script.
if wants record; then

# Starts padstorm.exe for run $1 with --record and the Windows name of $2.
start_recording() {
    wine "$padstorm_exe" --record "$(winepath -w "$2")" >"$log/padstorm.$1.out" 2>"$log/padstorm.$1.err" &
    ps_pid=$!
}

# The tokens of a recording, one a line, comments and repeats left out.
tokens() { sed 's/#.*//' "$1" | tr -d '\r' | tr -s ' \t' '\n' | grep -v -e '^$' -e '^\*[0-9]*$' || true; }

# Checks that recording $1 of run $2 holds only keys that act on the game.
check_only_game_keys() {
    local others
    others=$(tokens "$1" | grep -v -x -E 'left|up|right|down|q|close' | sort -u | tr '\n' ' ' || true)
    [[ -z $others ]] && ok "$2: the recording holds only keys that act on the game" ||
        fail "$2: the recording holds other keys: $others"
}

# Waits (bounded) until recording $1 has a line whose first token is $2.
recorded() {
    local i
    for ((i = 0; i < 300; i++)); do
        tr -d '\r' <"$1" 2>/dev/null | grep -q -E "^$2( |\$)" && return 0
        sleep 0.1
    done
    return 1
}

replay() { wine "$bin/padstorm-replay.exe" "$@" 2>>"$log/replay.err"; }

# ---------------------------------------------------------------------------
echo "# run 7: a recorded game, with letters typed into another window meanwhile, ended by Q"
rec=$log/game.7.keys
start_notepad 7
start_recording 7 "$rec"
probe notice $long >"$log/notice.7" || fatal "no notice appeared"
grep -q 'text=Close this window, open Notepad, and enjoy!' "$log/notice.7" && ok "recording: the same notice as always" ||
    fail "recording: notice: $(cat "$log/notice.7")"
probe notice-ok $short || fatal "cannot press the notice's OK"
probe wait-text $long "$log/first.7" frame 'has:WAVE: 1' || fatal "no frame arrived in Notepad"
check_frame first.7 "first frame of a recorded game"
W=$(xdotool search --name 'Notepad' | head -n1)
[[ -n $W ]] || fatal "no X window for Notepad"
keys Left Left Left
probe wait-text $short "$log/left.7" 'cell:6:15:^' || fatal "Left x3: row 15 is '$(row left.7 15)'"
# The run of keyless ticks before the Lefts ends with them, and the Lefts'
# own line with the next tick: both are in the file while the game plays.
if recorded "$rec" left && running; then ok "the Lefts are in the file while the game plays"; else
    fail "the Lefts are not in the file during play: $(head -c 200 "$rec" 2>/dev/null)"
fi

# Letters typed into another program's window reach the game's keyboard
# hook as the arrows typed there do (the ship moves), but not the file.
wine clock >"$log/clock.7.out" 2>&1 &
bound=60 eventually xdotool search --name '^Clock' || fatal "Wine's clock did not open"
C=$(xdotool search --name '^Clock' | head -n1)
xdotool key --window "$C" --delay 30 h e l l o Right a b c Right Right Right Right Right Right Right Right Right \
    w x y z 2>>"$log/xdotool.log"
probe wait-text $short "$log/right.7" 'cell:16:15:^' && ok "Right x10 typed into the clock's window moved the ship" ||
    fail "Right x10 into the clock: row 15 is '$(row right.7 15)'"
running || fatal "padstorm.exe ended during play: $(row right.7 10) $(row right.7 11)"

keys q
if wait_padstorm_end; then ok "Q ended the recorded game"; else fatal "padstorm.exe still runs after Q"; fi
check_clean_end 7
read_text last.7
# Notepad may have typed the q at its caret after the last frame (run 1).
if [[ $(head -c 1 "$log/last.7") == q && $(stat -c %s "$log/last.7") == 1241 ]]; then
    tail -c +2 "$log/last.7" >"$log/last-frame.7"
else
    cp "$log/last.7" "$log/last-frame.7"
fi
check_only_game_keys "$rec" "run 7"
tokens "$rec" | grep -q -x right && ok "the Rights typed into the clock are in the file" ||
    fail "no right in the recording"
[[ $(tr -d '\r' <"$rec" | sed 's/#.*//' | grep -v '^ *$' | tail -n 1) == q ]] && ok "the recording ends with the q" ||
    fail "the recording's last line: '$(tail -n 1 "$rec")'"
replay --last "$rec" >"$log/replay.7" || fail "padstorm-replay.exe --last refused the recording: $(cat "$log/replay.err")"
# Its frame: the 20 lines between its @frame line and its @end line.
sed -n '2,21p' "$log/replay.7" >"$log/replay-frame.7"
if cmp -s "$log/replay-frame.7" "$log/last-frame.7"; then
    ok "padstorm-replay --last of the recording gives Notepad's last frame ($(head -n 1 "$log/replay.7" | tr -d '\r'))"
else
    fail "the replay's last frame is not Notepad's: see replay-frame.7 and last-frame.7"
fi
probe discard || true
probe close-notepad || true
probe wait-no-window Notepad $long || fail "Notepad did not close"
end_notepad

# ---------------------------------------------------------------------------
echo "# run 8: a recorded game whose Notepad is closed during play"
rec=$log/game.8.keys
start_notepad 8
start_recording 8 "$rec"
probe notice $long >/dev/null || fatal "no notice appeared"
probe notice-ok $short || fatal "cannot press the notice's OK"
probe wait-text $long "$log/first.8" frame 'has:WAVE: 1' || fatal "no frame arrived in Notepad"
W=$(xdotool search --name 'Notepad' | head -n1)
# To the right wall, where no shot of wave 1 falls (run 2).
keys Right Right Right Right Right Right Right
probe wait-text $short "$log/right.8" 'cell:16:15:^' || fatal "Right x7: row 15 is '$(row right.8 15)'"
edit=$(probe edit | tr -d '\r')
[[ -n $edit ]] || fatal "no edit control"
probe close-notepad || fatal "cannot close Notepad"
probe wait-destroyed "$edit" $long || fatal "Notepad's edit control was never destroyed"
if wait_padstorm_end; then ok "closing Notepad ended the recorded game"; else fatal "padstorm.exe still runs after Notepad closed"; fi
check_clean_end 8
end_notepad
check_only_game_keys "$rec" "run 8"
last_line=$(tr -d '\r' <"$rec" | sed 's/#.*//' | grep -v '^ *$' | tail -n 1)
[[ $last_line == close || $last_line == *' close' ]] && ok "the recording ends with close: '$last_line'" ||
    fail "the recording's last line: '$last_line'"
[[ $(tokens "$rec" | grep -c -x close) == 1 ]] && ok "one close in the recording" || fail "close $(tokens "$rec" | grep -c -x close) times"
end=$(replay --quiet "$rec" | tr -d '\r')
[[ $end == *' quit=1' ]] && ok "the replay ends where Notepad went: $end" || fail "the replay: '$end' $(cat "$log/replay.err")"

# ---------------------------------------------------------------------------
echo "# run 9: a FILE that exists is refused and left as it was"
rec=$log/kept.9.keys
printf 'right *3\r\nleft\r\n' >"$rec"
cp "$rec" "$log/kept.9.before"
start_recording 9 "$rec"
probe notice $long >"$log/notice.9" || fatal "no message appeared"
tr -d '\r' <"$log/notice.9" >"$log/notice.9.txt"
if grep -q -E '^Static id=.* text=.*kept\.9\.keys.* exists\. A recording never replaces a file: give it another name\.$' "$log/notice.9.txt"; then
    ok "a box says the FILE exists"
else
    fail "the box: $(cat "$log/notice.9.txt")"
fi
probe notice-ok $short || fatal "cannot press the box's OK"
if wait_padstorm_end; then :; else fatal "padstorm.exe still runs after its box was closed"; fi
[[ $status == 1 ]] && ok "exit status 1" || fail "exit status $status"
grep -a -q 'exists' "$log/padstorm.9.err" && ok "the same line on standard error" || fail "stderr: $(head -c 200 "$log/padstorm.9.err")"
cmp -s "$rec" "$log/kept.9.before" && ok "the FILE is unchanged" || fail "the FILE changed: $(head -c 200 "$rec")"

echo "# run 9b: --record with no FILE"
wine "$padstorm_exe" --record >"$log/padstorm.9b.out" 2>"$log/padstorm.9b.err" &
ps_pid=$!
probe notice $long >"$log/notice.9b" || fatal "no message appeared"
grep -q 'text=--record needs a FILE' "$log/notice.9b" && ok "a box says --record needs a FILE" || fail "the box: $(cat "$log/notice.9b")"
probe notice-ok $short || fatal "cannot press the box's OK"
if wait_padstorm_end; then :; else fatal "padstorm.exe still runs after its box was closed"; fi
[[ $status == 2 ]] && ok "exit status 2" || fail "exit status $status"

echo "# run 9c: a FILE that cannot be made"
start_recording 9c "$log/no-such-folder/game.keys"
probe notice $long >"$log/notice.9c" || fatal "no message appeared"
grep -q "text=cannot make the recording '.*game\.keys': ." "$log/notice.9c" && ok "a box says the FILE cannot be made, and why" ||
    fail "the box: $(cat "$log/notice.9c")"
probe notice-ok $short || fatal "cannot press the box's OK"
if wait_padstorm_end; then :; else fatal "padstorm.exe still runs after its box was closed"; fi
[[ $status == 1 ]] && ok "exit status 1" || fail "exit status $status"
[[ ! -e $log/no-such-folder ]] && ok "nothing was made" || fail "$log/no-such-folder was made"

echo "# run 9d: the FILE is made when the game starts: padstorm.exe ended at its notice leaves none"
rec=$log/never.9d.keys
start_recording 9d "$rec"
probe notice $long >"$log/notice.9d" || fatal "no notice appeared"
[[ ! -e $rec ]] && ok "no FILE while the notice is up" || fail "the FILE was made before the game started"
kill -KILL "$ps_pid"  # as the task manager ends it
wait_padstorm_end || fatal "padstorm.exe still runs after SIGKILL"
probe wait-no-window '#32770' $long || fail "the notice did not close with padstorm.exe"
[[ ! -e $rec ]] && ok "ended at its notice: no FILE left behind" || fail "ended at its notice, it left $(stat -c %s "$rec") bytes in the FILE"
fi

((failures == 0))
