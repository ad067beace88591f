#!/usr/bin/env bash
# End-to-end tests of the Vim package (host/vim) in Debian's real Vim, each
# Vim in a tmux window of a tmux server of the test's own: :Padstorm runs
# padstorm --pipe as a job of that Vim. Keys are typed with tmux; each Vim
# sources tests/vim/probe.vim, which writes what it holds (the game's
# buffer, every frame, :messages) to files the test reads. Every key is
# checked by its effect on the picture, and the frames against
# padstorm-replay. Every run reports, whatever an earlier one did.
#
#   tests/vim/e2e.sh BUILD_DIR              (BUILD_DIR: build/native)
#   E2E_RUNS="game_recorded replays" tests/vim/e2e.sh BUILD_DIR
#                                           (those runs only, by their names)
#
# Exits 77 with a SKIPPED line when vim or tmux is missing. Every wait polls
# for what it waits for, with a generous bound. Logs go to BUILD_DIR/vim-e2e/.
set -uo pipefail

build=$(cd "${1:?usage: e2e.sh BUILD_DIR}" && pwd) || exit 1
bin=$build/bin
here=$(cd "$(dirname "$0")" && pwd)
package=$(cd "$here/../../host/vim" && pwd)
games=$(cd "$here/../games" && pwd)
for tool in vim tmux; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: the Vim tests need $tool, which is not installed (./test installs it)"
        exit 77
    fi
done
for exe in padstorm padstorm-replay; do
    [[ -x $bin/$exe ]] || { echo "e2e: $bin/$exe is missing: build first" >&2; exit 1; }
done

log=$build/vim-e2e
rm -rf "$log"
mkdir -p "$log"
tmp=$(mktemp -d /tmp/padstorm-vim-e2e.XXXXXX)
chmod 700 "$tmp"
export HOME=$tmp/home TMPDIR=$tmp/tmp
mkdir -p "$HOME" "$TMPDIR"
unset TMUX VIMINIT EXINIT

# The package as a user installs it: this clone's host/vim linked into a
# pack/*/start folder of a 'packpath' entry of the test's own. (vim --clean
# loads no packages by itself: packadd does.)
pack=$tmp/vimfiles
mkdir -p "$pack/pack/padstorm/start"
ln -s "$package" "$pack/pack/padstorm/start/padstorm"

. "$here/../lib.sh"
e2e_runs

tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }
cleanup() {
    tmux_ kill-server 2>/dev/null || true
    remove_folder "$tmp" || true
    if [[ -s $log/failed ]]; then
        echo "e2e: $(wc -l <"$log/failed") failure(s); logs in $log"
    else
        echo "e2e: all passed"
    fi
}
trap cleanup EXIT

# The tmux session the Vims run in. tmux's server ends with its last
# window: a window that only waits keeps it up while Vims come and go.
tmux_session() {
    if ! tmux_ has-session 2>/dev/null; then
        tmux_ -f /dev/null new-session -d -s e2e -n keep -x 100 -y 40 'exec tail -f /dev/null'
    fi
}
# Starts Vim in tmux window $1 with the package and the probe (writing to
# $log/$1), the rest as its arguments, in the folder $cwd if set. With
# $vimrc set, Vim reads that file as a user's vimrc (which has the package
# on 'packpath' as it likes) and loads its packages as it starts.
start_vim() {
    local name=$1
    shift
    rm -rf "${log:?}/$name"
    tmux_session
    local args=(vim --clean -n --cmd "set packpath^=$pack" --cmd 'packadd padstorm')
    [[ -n ${vimrc:-} ]] && args=(vim -u "$vimrc" -N -i NONE -n)
    args+=(--cmd "let g:probe_dir = '$log/$name'" --cmd "source $here/probe.vim" "$@")
    tmux_ new-window -d -t e2e -n "$name" -c "${cwd:-$PWD}" "exec $(printf '%q ' "${args[@]}")"
    eventually info_is "$name" vim '[0-9]*' || fatal "Vim $name did not start"
}
keys() {
    local name=$1
    shift
    tmux_ send-keys -t "e2e:$name" "$@"
}
# Types a command line: Escape (alone: an Escape followed at once by an
# arrow's escape sequence reads as Alt+arrow), ':' TEXT Enter.
command_line() {
    keys "$1" Escape
    sleep 0.1
    keys "$1" ":$2" Enter
}

# What the probe of Vim $1 wrote: the value of KEY $2 in its info.
info() { sed -n "s/^$2 //p" "$log/$1/info" 2>/dev/null; }
# A game recorded into $2 in a new Vim $1, its ship moved three columns
# left (from 9 to 6): how the runs that end a game mid-way begin.
recorded_game_moved_left() {
    start_vim "$1"
    command_line "$1" "Padstorm record $2"
    eventually ship_at "$1" 9 || fatal "no game"
    keys "$1" Left Left Left
    eventually ship_at "$1" 6 || fatal "Left did not move the ship"
}
# shellcheck disable=SC2053
info_is() { [[ $(info "$1" "$2") == $3 ]]; }
running() { info_is "$1" running 1; }
over() { info_is "$1" running 0; }
game_lines() { cat "$log/$1/lines"; }
# Line $2 (0 to 19) of the game's buffer.
game_line() { sed -n "$(($2 + 1))p" "$log/$1/lines"; }
ship_at() { [[ $(game_line "$1" 15) == " #$(printf "%$(($2 - 2))s" '')^"* ]]; }
buffer_is() { cp "$log/$1/lines" "$log/now" && cmp -s "$log/now" "$2"; }
says() { grep -qF -- "$2" "$log/$1/messages"; }
# Text $2 on the screen of tmux window $1: what Vim shows.
on_screen() { tmux_ capture-pane -p -t "e2e:$1" | grep -qF -- "$2"; }
# The same, where text $2 may take more than one line of the screen.
on_screen_whole() { tmux_ capture-pane -p -N -t "e2e:$1" | tr -d '\n' | grep -qF -- "$2"; }
last_screen_line() { tmux_ capture-pane -p -t "e2e:$1" | sed '/^$/d' | tail -n 1; }
gone() { ! kill -0 "$1" 2>/dev/null; }
# Text $2 on the screen of tmux window $1, on a line in ErrorMsg's red
# background (Vim's default).
in_errormsg() { tmux_ capture-pane -p -e -t "e2e:$1" | grep -F -- "$2" | grep -qE $'\e\\[([0-9]+;)*41m'; }

# The frames Vim $1 had, from the $2-th on (1 unless given), a frame that
# repeats the one before it left out (the program sends a frame with no row
# when nothing changed).
kept_frames() {
    tail -n "+$(((${2:-1} - 1) * 20 + 1))" "$log/$1/frames" | awk '
        { frame = frame $0 "\n" }
        NR % 20 == 0 { if (frame != last) printf "%s", frame; last = frame; frame = "" }'
}
kept_count() { echo $(($(wc -l <"$log/$1/frames") / 20)); }
# The score of the game that key script $1 plays.
score_of() { "$bin/padstorm-replay" --quiet "$1" | sed -n 's/.* score=\([0-9]*\) .*/\1/p'; }

# Right, Up and Down typed in Vim $1, checked by their effects
# (key_effects_seen), with the ship at column $2 and $3 special attacks
# used so far.
key_effects() {
    local name=$1
    press() { keys "$name" "$1"; }
    picture() { game_lines "$name"; }
    frames_kept() { kept_count "$name"; }
    frames_from() { kept_frames "$name" $(($1 + 1)); }
    key_effects_seen "$2" "$3"
}

# ---------------------------------------------------------------------------
game_recorded() {
    local name=one rec=$log/game.1.keys pid
    mkdir -p "$tmp/one"
    cwd=$tmp/one start_vim "$name"
    [[ ! -s $log/$name/messages ]] && ok "sourcing the package gives no message" ||
        fail "Vim's messages after start: $(cat "$log/$name/messages")"
    command_line "$name" "Padstorm record $rec"
    eventually ship_at "$name" 9 && ok ":Padstorm shows the game" || fatal "no game from :Padstorm: $(cat "$log/$name/messages")"
    printf '\n' >"$log/empty.keys"
    replay_frames "$log/empty.keys" >"$log/tick1.expected"
    kept_frames "$name" | head -n 20 >"$log/first.1"
    cmp -s "$log/first.1" "$log/tick1.expected" && ok "the first frame is tick 1 of padstorm-replay, line for line" ||
        fail "the first frame differs from tick 1: $(diff "$log/tick1.expected" "$log/first.1" | head -n 5)"
    [[ $(info "$name" game_name) == padstorm://game && $(info "$name" current) == "$(info "$name" game_buffer)" ]] &&
        ok "the game's buffer, padstorm://game, is in the current window" ||
        fail "current buffer '$(info "$name" current_name)', the game's '$(info "$name" game_name)'"
    [[ $(info "$name" game_options) == "nofile hide 0 0 -1" && $(info "$name" game_maps) == 6 ]] &&
        ok "buftype=nofile bufhidden=hide noswapfile nomodifiable undolevels=-1; the keys mapped in the buffer" ||
        fail "the game's buffer: options '$(info "$name" game_options)', $(info "$name" game_maps) keys mapped"

    pid=$(info "$name" pid)
    # (The program the package finds first: the clone's own build, which
    # is not $bin in the asan build.)
    local program
    program=$(cd "$package/../.." && pwd)/build/native/bin/padstorm
    [[ $(ps -o ppid= -p "$pid" | tr -d ' ') == "$(info "$name" vim)" && $(readlink "/proc/$pid/fd/0") == pipe:* &&
        $(tr '\0' ' ' <"/proc/$pid/cmdline") == "$program --pipe --record $rec " ]] &&
        ok "padstorm --pipe is a child of this Vim, on pipes" ||
        fail "padstorm ($pid): parent $(ps -o ppid= -p "$pid"), stdin $(readlink "/proc/$pid/fd/0"), '$(tr '\0' ' ' <"/proc/$pid/cmdline")'"

    keys "$name" Left Left Left
    eventually ship_at "$name" 6 && ok "three Lefts move the ship three columns" ||
        fail "Left x3: the ship's row is '$(game_line "$name" 15)'"
    key_effects "$name" 6 0

    # :w in the game's buffer writes nothing.
    command_line "$name" w
    eventually says "$name" E382 && [[ -z $(ls -A "$tmp/one") ]] && ok ":w in the game's buffer writes no file (E382)" ||
        fail ":w in the game's buffer: $(ls -A "$tmp/one") $(tail -n 1 "$log/$name/messages")"

    # Keys still reach Vim elsewhere: typed into another buffer, the text
    # lands there and the arrows move the cursor, not the ship.
    command_line "$name" 'split | enew'
    keys "$name" i 'hello 42' Escape
    typed() { info_is "$name" current_line 'hello 42' && [[ $(info "$name" current) != "$(info "$name" game_buffer)" ]]; }
    # (Back in Normal mode before the arrows: an Escape followed at once by
    # an arrow's escape sequence reads as Alt+arrow.)
    eventually typed && eventually info_is "$name" mode n && ok "text typed in another buffer is inserted there" ||
        fail "the other buffer has '$(info "$name" current_line)', mode $(info "$name" mode)"
    keys "$name" Left Left

    # With the command line open the game goes on, and Vim shows it.
    keys "$name" :
    eventually info_is "$name" mode c || fail "the command line did not open"
    tmux_ capture-pane -p -t "e2e:$name" >"$log/screen.1"
    moved_on() { tmux_ capture-pane -p -t "e2e:$name" >"$log/screen.1.now" && ! cmp -s "$log/screen.1.now" "$log/screen.1" && info_is "$name" mode c; }
    eventually moved_on && ok "with the command line open the picture on the screen goes on" ||
        fail "the screen did not change with the command line open (mode $(info "$name" mode))"
    keys "$name" Escape

    # :Padstorm while the game runs goes to its window.
    command_line "$name" Padstorm
    on_game() { [[ $(info "$name" current) == "$(info "$name" game_buffer)" ]] && info_is "$name" wins 2; }
    eventually on_game && running "$name" && ok ":Padstorm while a game runs goes to its window" ||
        fail ":Padstorm while a game runs: current '$(info "$name" current_name)', $(info "$name" wins) windows"

    # The buffer changed by something else than the game (a function with
    # 'modifiable' set, text typed or put into it, with LEFTOVER in it):
    # the next frame is the whole picture again, exactly its 20 lines, and
    # the game plays on. (The damage also writes a file, so that the test
    # knows it was done and waits for frames after it.)
    local damage what n=0 from b='padstorm#game().buffer' on off
    on="call setbufvar($b, '&modifiable', 1)" off="call setbufvar($b, '&modifiable', 0)"
    local damages=(
        "a line below, by setbufline() => $on | call setbufline($b, 21, 'LEFTOVER below') | $off"
        "two lines below => $on | call setbufline($b, 21, ['LEFTOVER', 'LEFTOVER']) | $off"
        "a row of the picture replaced => $on | call setbufline($b, 4, 'LEFTOVER in a row') | $off"
        "its first five lines deleted, by deletebufline() => $on | call deletebufline($b, 1, 5) | $off"
        "a line typed below it => setlocal modifiable | execute 'normal! GoLEFTOVER typed' | setlocal nomodifiable"
        "a line put above it => setlocal modifiable | 0put ='LEFTOVER put above' | setlocal nomodifiable"
    )
    repainted() {
        (($(kept_count "$name") >= from + 2)) && [[ $(game_lines "$name" | wc -l) == 20 ]] &&
            ! game_lines "$name" | grep -q LEFTOVER && [[ $(game_line "$name" 1) == ' #################'* ]] &&
            ship_at "$name" 7 && [[ $(game_line "$name" 19) == ' CONTROLS: '* ]]
    }
    for damage in "${damages[@]}"; do
        n=$((n + 1))
        what=${damage%% => *}
        damage=${damage#* => }
        command_line "$name" "$damage | call writefile([], '$log/damaged.$n')"
        eventually test -e "$log/damaged.$n" || fatal "the damage was not done: :$damage"
        from=$(kept_count "$name")
        eventually repainted && ok "the game's buffer changed by another ($what): the next frame is the whole picture, its 20 lines" ||
            fail "$what (:$damage): the buffer has $(game_lines "$name" | wc -l) lines: $(game_lines "$name" | grep -n LEFTOVER)$(game_lines "$name" | sed -n '1,2p;19,$p' | tr -s ' ' | tr '\n' '|')"
    done
    keys "$name" Down
    spent() { game_lines "$name" | grep -q "ENERGY: $(energy_bar 2) *\$" && [[ $(game_lines "$name" | wc -l) == 20 ]]; }
    eventually spent && ok "and a Down after it spends 25 more energy (ENERGY: $(energy_bar 2))" ||
        fail "Down after the buffer was repainted: '$(game_lines "$name" | grep ENERGY)'"

    keys "$name" q
    bound=5 eventually gone "$pid" && ok "q ends the program" || fatal "padstorm ($pid) still runs after q"
    eventually over "$name" || fail "the game still runs in Vim"
    local said
    said="padstorm: game over, score $(score_of "$rec"). :Padstorm starts another."
    eventually on_screen "$name" "$said" && ok "Vim says '$said'" ||
        fail "no end message after q; the screen's last line: '$(last_screen_line "$name")'"
    only_game_keys "$rec" && [[ $(grep -ow left "$rec" | wc -l) == 3 ]] &&
        ok "the recording holds only the game's keys: the Lefts typed in the other buffer are not in it" ||
        fail "the recording: $(tr '\n' ' ' <"$rec")"
    replay_last "$rec" >"$log/last.1.expected"
    eventually buffer_is "$name" "$log/last.1.expected" &&
        ok "the buffer is the last frame of padstorm-replay --last --utf8 on the recording" ||
        fail "the last frame differs from the replay's: $(diff "$log/last.1.expected" "$log/now" | head -n 5)"
    replay_frames "$rec" >"$log/frames.1.expected"
    kept_frames "$name" >"$log/frames.1"
    cmp -s "$log/frames.1" "$log/frames.1.expected" &&
        ok "every frame Vim had equals the replay's, in order ($(($(wc -l <"$log/frames.1") / 20)) frames)" ||
        fail "the frames differ from the replay's: $(diff "$log/frames.1.expected" "$log/frames.1" | head -n 5)"
    eventually info_is "$name" game_maps 0 && info_is "$name" game_autocmds 0 && ok "the game's mappings and autocommands are gone with the game" ||
        fail "$(info "$name" game_maps) mappings, $(info "$name" game_autocmds) autocommands left in the finished game's buffer"

    # :Padstorm again: a fresh game, in the same buffer.
    local buf
    buf=$(info "$name" game_buffer)
    command_line "$name" Padstorm
    fresh() { running "$name" && [[ $(info "$name" pid) != "$pid" ]] && ship_at "$name" 9; }
    eventually fresh && info_is "$name" game_buffer "$buf" && ok ":Padstorm after the end starts a fresh game, in the same buffer" ||
        fail "no fresh game after the end: $(info "$name" running) $(info "$name" game_line 15)"
    # Q as well (the controls say Q; without the mapping it would be Vim's
    # Ex mode).
    keys "$name" Q
    eventually over "$name" && info_is "$name" mode n && ok "Q ends it too" ||
        fail "the fresh game did not end on Q (mode $(info "$name" mode))"
    grep -v E382 "$log/$name/messages" | grep -q . && fail "Vim's messages: $(cat "$log/$name/messages")" ||
        ok "no other message in Vim"
    command_line "$name" 'qa!'
}
run game_recorded ":Padstorm record FILE: the keys by their effects, q, the recording replayed, :Padstorm again"

# ---------------------------------------------------------------------------
game_ends_with_vim() {
    # Vim quitting, and the game's buffer wiped, deleted or unloaded, end
    # the program: the recording ends with close, its replay as the game
    # did; nothing is said, and nothing of the game is left.
    local how n=0 name pid rec buf
    for how in 'qa!' 'execute "bwipeout" padstorm#game().buffer' 'execute "bdelete" padstorm#game().buffer' \
        'enew | execute "bunload" padstorm#game().buffer'; do
        n=$((n + 1))
        name=two$n
        rec=$log/game.2.$n.keys
        recorded_game_moved_left "$name" "$rec"
        pid=$(info "$name" pid)
        buf=$(info "$name" game_buffer)
        command_line "$name" "$how"
        bound=5 eventually gone "$pid" && ok ":$how mid-game: no padstorm process ($pid) is left" ||
            fail ":$how: padstorm ($pid) still runs"
        [[ $(grep -ow left "$rec" | wc -l) == 3 && $(tail -n 1 "$rec") == *close ]] &&
            "$bin/padstorm-replay" --quiet "$rec" | grep -q 'quit=1$' &&
            ok "and the recording holds the three Lefts and ends with close" ||
            fail "the recording after :$how: $(tr '\n' ' ' <"$rec")"
        if [[ $how != 'qa!' ]]; then
            eventually over "$name" && ! grep -q . "$log/$name/messages" && ok "no message in Vim after :$how" ||
                fail "after :$how: $(cat "$log/$name/messages")"
            # (The probe counts the autocommands of the buffer it saw last.)
            # (-1: the buffer is wiped, and with it its autocommands.)
            info_is "$name" game_buffer "$buf" && [[ $(info "$name" game_autocmds) =~ ^(0|-1)$ ]] &&
                ok "and no autocommand of the game is left" || fail "after :$how: $(info "$name" game_autocmds) autocommands left in buffer $buf"
            command_line "$name" 'qa!'
        fi
    done
}
run game_ends_with_vim "Vim quits, or the game's buffer is wiped, deleted or unloaded, mid-game"

# ---------------------------------------------------------------------------
replays() {
    local name=three kept=$games/lose.keys
    start_vim "$name" --cmd 'set cmdheight=2'
    command_line "$name" "Padstorm replay $kept"
    eventually ship_at "$name" 9 || fatal "no game from :Padstorm replay"
    # The arrows are not the replay's: Right would move the ship off the
    # script's course, Up fire, Down spend energy.
    keys "$name" Right Up Down Right
    bound=60 eventually over "$name" || fatal "the replay did not end"
    replay_last "$kept" >"$log/last.3.expected"
    buffer_is "$name" "$log/last.3.expected" &&
        ok ":Padstorm replay of a kept game, keys typed meanwhile, ends in padstorm-replay --last's last frame" ||
        fail "the replay's last frame differs: $(diff "$log/last.3.expected" "$log/now" | head -n 5)"
    # (The kept game is lost before its script ends.)
    eventually on_screen "$name" "padstorm: game over, score $(score_of "$kept"). :Padstorm starts another." &&
        ok "and says the game is over, with its score" || fail "after the kept game's replay: '$(last_screen_line "$name")'"
    printf 'left *3\n*20\n' >"$tmp/short.keys"
    command_line "$name" "Padstorm replay $tmp/short.keys"
    bound=10 eventually on_screen "$name" "padstorm: the recording has played, score 0." &&
        ok "a replay played to its script's end says so" || fail "after a short replay: '$(last_screen_line "$name")'"

    printf 'left *3\n*10000\n' >"$tmp/long.keys"
    # (The short replay's last frame has the ship there too: the first
    # frame of this one is waited for, which has its keys mapped.)
    local from
    from=$(kept_count "$name")
    command_line "$name" "Padstorm replay $tmp/long.keys"
    started() { (($(kept_count "$name") > from)) && running "$name" && ship_at "$name" 6; }
    eventually started || fatal "no replay"
    keys "$name" q
    bound=5 eventually over "$name" && eventually on_screen "$name" "padstorm: the game was stopped, score 0." &&
        ok "q in a replay stops it, saying so" || fail "q in a replay: '$(last_screen_line "$name")'"

    printf 'left\nleft bogus\n' >"$tmp/bad.keys"
    command_line "$name" "Padstorm replay $tmp/bad.keys"
    eventually says "$name" "line 2: unknown token 'bogus'" && ok "a bad script: '$(tail -n 1 "$log/$name/messages")'" ||
        fail "a bad script: messages are '$(cat "$log/$name/messages")'"
    command_line "$name" 'qa!'
}
run replays ":Padstorm replay: a kept game to its end, q, a bad script"

# ---------------------------------------------------------------------------
refusals() {
    # What :Padstorm refuses, saying so, with no game started and the
    # user's file kept byte for byte. The program judges FILE, and its
    # words are said (a FILE that exists in :Padstorm's); :Padstorm record!
    # itself refuses a FIFO, which --force would write into, even through a
    # link.
    local name=four
    mkdir -p "$tmp/four"
    printf 'my notes\n\001\377 binary\n' >"$tmp/four/notes.keys"
    cp "$tmp/four/notes.keys" "$log/notes.before"
    mkfifo "$tmp/four/fifo"
    ln -s "$tmp/four/nothing.keys" "$tmp/four/dangling"
    ln -s "$tmp/four/fifo" "$tmp/four/to-fifo"
    cwd=$tmp/four start_vim "$name" --cmd 'set cmdheight=3'
    local cases=(
        "Padstorm record $tmp/four/notes.keys => $tmp/four/notes.keys exists: :Padstorm record! $tmp/four/notes.keys replaces it"
        "Padstorm record $tmp/four/dangling => $tmp/four/dangling exists: :Padstorm record! $tmp/four/dangling replaces it"
        "Padstorm record notes.keys => $tmp/four/notes.keys exists: :Padstorm record! notes.keys replaces it"
        "Padstorm record $tmp/four/none/game.keys => cannot write '$tmp/four/none/game.keys': No such file or directory"
        "Padstorm record => :Padstorm record needs a FILE"
        "Padstorm replay $tmp/four/none.keys => cannot open '$tmp/four/none.keys': No such file or directory"
        "Padstorm replay $tmp/four/fifo => cannot replay '$tmp/four/fifo': it is not a regular file"
        "Padstorm replay $tmp/four => cannot replay '$tmp/four/': it is not a regular file"
        "Padstorm record! $tmp/four/fifo => cannot record into $tmp/four/fifo: it is not a regular file"
        "Padstorm record! $tmp/four/to-fifo => cannot record into $tmp/four/to-fifo: it is not a regular file"
        "Padstorm record! $tmp/four/dangling => cannot write '$tmp/four/dangling': No such file or directory"
        "Padstorm record! $tmp/four => cannot write '$tmp/four/': Is a directory"
        "Padstorm bogus => unknown argument 'bogus': :Padstorm [record[!] FILE | replay FILE | stop]"
        "Padstorm! replay $tmp/four/notes.keys => ! is for :Padstorm record! FILE, which replaces FILE"
        "Padstorm stop => no game is running"
        "Padstorm stop now => :Padstorm stop takes no FILE"
        "Padstorm! => ! is for :Padstorm record! FILE, which replaces FILE"
        "let g:padstorm_program = [1] | Padstorm => g:padstorm_program must be a String, the path of the padstorm program; it is [1]"
        "let g:padstorm_program = '/nonexistent/padstorm' | Padstorm => g:padstorm_program is '/nonexistent/padstorm', which is not a program that can be run"
    ) case command expected
    for case in "${cases[@]}"; do
        command=${case%% => *}
        expected=${case#* => }
        # (The message may come from the program, once it has ended: the
        # messages before it are cleared, and no two cases in a row say the
        # same, so that the one before is not taken for it.)
        command_line "$name" "messages clear | $command"
        eventually says "$name" "padstorm: $expected" && eventually over "$name" && eventually in_errormsg "$name" "padstorm: ${expected:0:40}" &&
            ok ":$command: '$expected', in ErrorMsg" ||
            fail ":$command: $(tail -n 2 "$log/$name/messages"); on the screen: '$(tmux_ capture-pane -p -e -t "e2e:$name" | grep -F 'padstorm: ' | cat -v)'"
    done
    command_line "$name" 'unlet g:padstorm_program'
    cmp -s "$tmp/four/notes.keys" "$log/notes.before" && [[ $(ls "$tmp/four" | tr '\n' ' ') == "dangling fifo notes.keys to-fifo " ]] &&
        ok "the file that was there is kept byte for byte, and nothing else was made" ||
        fail "the folder holds: $(ls "$tmp/four" | tr '\n' ' '); notes.keys: $(od -c "$tmp/four/notes.keys" | head -n 2)"
    # (No game showed: no buffer was made for one.)
    [[ $(info "$name" game_buffer) == -1 && $(info "$name" buffers) == 1 ]] &&
        ok "no game's buffer was made or shown for the refusals" ||
        fail "after the refusals: game buffer $(info "$name" game_buffer), $(info "$name" buffers) buffers"

    # With ! (:Padstorm! record is :Padstorm record!) it is replaced, by the
    # game's keys.
    command_line "$name" "Padstorm! record $tmp/four/notes.keys"
    eventually ship_at "$name" 9 || fatal "no game from :Padstorm! record"
    keys "$name" Left
    eventually ship_at "$name" 8 || fatal "Left did not move the ship"
    command_line "$name" 'Padstorm stop'
    eventually over "$name" && ok ":Padstorm stop ends the game" || fatal ":Padstorm stop did not end the game"
    # (Stopped, the game ends on a tick of its own, which Vim shows: the
    # recording has no close.)
    replay_last "$tmp/four/notes.keys" >"$log/last.4.expected"
    grep -qx left "$tmp/four/notes.keys" && ! grep -q close "$tmp/four/notes.keys" && buffer_is "$name" "$log/last.4.expected" &&
        ok ":Padstorm! record replaced the file with a recording of the game, whose last frame Vim shows" ||
        fail "after :Padstorm record!: $(tr '\n' ' ' <"$tmp/four/notes.keys"), $(diff "$log/last.4.expected" "$log/now" | head -n 3)"

    # Names are taken as written (no wildcard, no backticks, no %), made
    # absolute, a leading ~ the home folder.
    : >"$tmp/four/a1.keys"
    # shellcheck disable=SC2088 # (the ~ is typed into Vim)
    local typed where names=(
        "a*.keys => $tmp/four/a*.keys"
        "b\`touch ran\`%.keys => $tmp/four/b\`touch ran\`%.keys"
        "~/home.keys => $HOME/home.keys"
    )
    for case in "${names[@]}"; do
        typed=${case%% => *}
        where=${case#* => }
        command_line "$name" "Padstorm record $typed"
        playing() { running "$name" && ship_at "$name" 9; }
        eventually playing || fatal "no game from :Padstorm record $typed"
        keys "$name" q
        eventually over "$name" || fatal "the game did not end on q"
        [[ -s $where && ! -s $tmp/four/a1.keys && ! -e $tmp/four/ran ]] && ok ":Padstorm record $typed writes $where" ||
            fail ":Padstorm record $typed: $(ls "$tmp/four" "$HOME" | tr '\n' ' ')"
    done
    command_line "$name" 'qa!'
}
run refusals "what :Padstorm refuses, keeping the user's files"

# ---------------------------------------------------------------------------
programs() {
    # Programs that are not the game: one that ends at once, one that says
    # nothing (stopped after 5 s), one that fails, one whose first line is
    # not padstorm's, one that speaks another protocol. None is left
    # running.
    local name=five fake=$tmp/fake
    mkdir -p "$fake"
    # (Each that would stay writes its process id into $fake/pid.)
    printf '#!/bin/sh\necho $$ >%s/pid\nexec sleep 600\n' "$fake" >"$fake/hangs"
    printf '#!/bin/sh\necho "padstorm: it went wrong" >&2\nexit 3\n' >"$fake/fails"
    printf '#!/bin/sh\necho $$ >%s/pid\necho hello\nexec sleep 600\n' "$fake" >"$fake/stranger"
    printf '#!/bin/sh\necho $$ >%s/pid\necho "padstorm 2 9.0.0"\nexec sleep 600\n' "$fake" >"$fake/future"
    chmod +x "$fake/hangs" "$fake/fails" "$fake/stranger" "$fake/future"
    start_vim "$name" --cmd 'set cmdheight=3'
    local case program expected cases=(
        "/bin/true|/bin/true ended without saying it is padstorm; is it padstorm?"
        "$fake/fails|it went wrong"
        "$fake/hangs|$fake/hangs said nothing within 5 s, and was stopped; is it padstorm?"
        "$fake/stranger|$fake/stranger is not padstorm: its first line is not \"padstorm 1 VERSION\"; it was stopped"
        "$fake/future|$fake/future (padstorm 9.0.0) speaks the pipe protocol 2, this package 1: use the package that came with it; it was stopped"
    )
    ended() { [[ ! -e $fake/pid ]] || gone "$(cat "$fake/pid")"; }
    for case in "${cases[@]}"; do
        IFS='|' read -r program expected <<<"$case"
        rm -f "$fake/pid"
        command_line "$name" "messages clear | let g:padstorm_program = '$program' | Padstorm"
        bound=15 eventually says "$name" "padstorm: $expected" && eventually over "$name" &&
            eventually in_errormsg "$name" "padstorm: ${expected:0:40}" && bound=5 eventually ended &&
            ok "$program: '$expected', in ErrorMsg; it is not left running" ||
            fail "$program: $(tail -n 2 "$log/$name/messages"); process $(cat "$fake/pid" 2>/dev/null) ended: $(ended && echo yes || echo no)"
    done
    # An error longer than the command line is shown whole, not shortened
    # in the middle, in ErrorMsg, and :messages keeps it whole.
    local long
    long="cannot write the recording $tmp/$(printf 'a-folder-of-a-long-name-%.0s' {1..8})/game.keys: No space left on device"
    printf '#!/bin/sh\necho "padstorm: %s" >&2\nexit 1\n' "$long" >"$fake/fails-long"
    chmod +x "$fake/fails-long"
    command_line "$name" "let g:padstorm_program = '$fake/fails-long' | Padstorm"
    bound=15 eventually says "$name" "padstorm: $long" && eventually on_screen_whole "$name" "padstorm: $long" &&
        in_errormsg "$name" 'padstorm: cannot write the recording' &&
        ok "an error of ${#long} characters shows whole, in ErrorMsg, and :messages keeps it" ||
        fail "a long error: the screen shows '$(tmux_ capture-pane -p -t "e2e:$name" | grep -A3 'padstorm: ' | tr '\n' '|')'; :messages '$(tail -n 1 "$log/$name/messages")'"
    # :Padstorm while it starts says so; :Padstorm stop stops it.
    command_line "$name" "let g:padstorm_program = '$fake/hangs' | Padstorm"
    eventually running "$name" || fatal "no job for the program"
    local pid
    pid=$(info "$name" pid)
    command_line "$name" Padstorm
    eventually says "$name" "the game is starting; :Padstorm stop stops it" && ok ":Padstorm while a game starts says so" ||
        fail ":Padstorm while starting: $(tail -n 1 "$log/$name/messages")"
    command_line "$name" 'Padstorm stop'
    bound=5 eventually gone "$pid" && eventually over "$name" && ok ":Padstorm stop stops it" ||
        fail ":Padstorm stop left the program ($pid) running"
    # One that shows a frame and then does not end when its input closes
    # (:q on the game's last window) is stopped.
    printf '#!/bin/sh\nprintf "padstorm 1 0\\nframe\\n1 deaf\\nend\\n"\nexec sleep 600\n' >"$fake/deaf"
    chmod +x "$fake/deaf"
    command_line "$name" "let g:padstorm_program = '$fake/deaf' | Padstorm"
    eventually info_is "$name" game_name padstorm://game || fatal "no frame from $fake/deaf"
    pid=$(info "$name" pid)
    command_line "$name" 'aboveleft new | wincmd j | quit'
    bound=5 eventually gone "$pid" && eventually over "$name" && ok "a program that does not end when its input closes is stopped" ||
        fail ":q on the game's last window left $fake/deaf ($pid) running"
    command_line "$name" 'qa!'

    # The package alone, with no build beside it and no padstorm on PATH.
    mkdir -p "$tmp/alone/pack/padstorm/start"
    cp -r "$package" "$tmp/alone/pack/padstorm/start/padstorm"
    PATH=/usr/bin:/bin vim --clean --not-a-term -n --cmd "set packpath^=$tmp/alone" --cmd 'packadd padstorm' \
        -c Padstorm -c "call writefile(split(execute('messages'), '\n'), '$log/alone')" -c 'qa!' </dev/null >/dev/null 2>&1
    grep -qF 'padstorm: the padstorm program is not built or installed: in the padstorm clone run "cmake --preset native && cmake --build --preset native", or install padstorm, or set g:padstorm_program to its path' "$log/alone" &&
        ok ":Padstorm without the program says what to build or install" || fail ":Padstorm without the program: $(cat "$log/alone")"
}
run programs "programs that are not the game; no program at all"

# ---------------------------------------------------------------------------
buffers_and_windows() {
    # Beside a folder padstorm:/game the buffer takes another name; hidden,
    # the game goes on; from another tab page :Padstorm goes to it; a game
    # that ends hidden takes its mappings with it.
    local name=seven buf from
    mkdir -p "$tmp/beside/padstorm:/game"
    cwd=$tmp/beside start_vim "$name"
    command_line "$name" Padstorm
    eventually ship_at "$name" 9 || fatal "no game beside a folder padstorm:/game"
    [[ $(info "$name" game_name) == padstorm://game-2 ]] && ok "beside a folder padstorm:/game the buffer is padstorm://game-2" ||
        fail "beside a folder padstorm:/game the buffer is '$(info "$name" game_name)'"
    buf=$(info "$name" game_buffer)
    # (Out from under the middle enemy's shots, which end a game left
    # there within seconds.)
    keys "$name" Left Left Left
    eventually ship_at "$name" 6 || fatal "Left did not move the ship"
    command_line "$name" 'tabnew'
    keys "$name" i 'tab text' Escape
    command_line "$name" Padstorm
    back() { info_is "$name" current "$buf" && info_is "$name" tab '1 2' && info_is "$name" wins 1; }
    eventually back && ok ":Padstorm from another tab page goes to the game's window in the first" ||
        fail ":Padstorm from another tab page: buffer $(info "$name" current), tab $(info "$name" tab)"
    command_line "$name" enew
    from=$(kept_count "$name")
    goes_on() { (($(kept_count "$name") >= from + 5)) && running "$name" && [[ $(info "$name" current) != "$buf" ]]; }
    eventually goes_on && ok ":enew in the game's window: the game goes on, hidden" || fatal "the game did not go on hidden"
    command_line "$name" Padstorm
    eventually info_is "$name" current "$buf" && ok ":Padstorm shows the hidden game in the current window" ||
        fail ":Padstorm with the game hidden: current buffer $(info "$name" current)"
    keys "$name" Right
    eventually ship_at "$name" 7 && ok "and its keys play there" || fail "Right after :Padstorm showed the game again"
    command_line "$name" 'enew | Padstorm stop'
    eventually over "$name" || fatal ":Padstorm stop did not end the hidden game"
    command_line "$name" "silent buffer $buf"
    eventually info_is "$name" current "$buf" && info_is "$name" game_maps 0 &&
        ok "a game ended while hidden leaves no mapping in its buffer" ||
        fail "the game's buffer, ended hidden: $(info "$name" game_maps) mappings"
    [[ ! -s $log/$name/messages ]] && ok "no message in Vim" || fail "Vim's messages: $(cat "$log/$name/messages")"
    command_line "$name" 'qa!'
}
run buffers_and_windows "the buffer's name beside a folder padstorm:/game; hidden; from another tab page"

# ---------------------------------------------------------------------------
help_and_completion() {
    local name=six
    start_vim "$name"
    command_line "$name" 'help padstorm'
    helped() { [[ $(info "$name" current_name) -ef $package/doc/padstorm.txt ]]; }
    eventually helped && ok ":help padstorm opens the package's help" ||
        fail ":help padstorm: '$(info "$name" current_name)'"
    command_line "$name" "call writefile([join(getcompletion('Padstorm ', 'cmdline')), join(getcompletion('Padstorm re', 'cmdline')), join(getcompletion('Padstorm replay $games/lo', 'cmdline')), join(getcompletion('Padstorm stop ', 'cmdline'))], '$log/completion')"
    eventually test -s "$log/completion" || fatal "no completion written"
    [[ $(cat "$log/completion") == "record record! replay stop"$'\n'"record record! replay"$'\n'"$games/lose.keys $games/lose.last" ]] &&
        ok ":Padstorm completes its subcommands, and files after record and replay" ||
        fail ":Padstorm completes: $(cat "$log/completion")"
    command_line "$name" 'qa!'
    mkdir -p "$tmp/doc"
    cp "$package/doc/padstorm.txt" "$tmp/doc/"
    vim --clean --not-a-term -c "helptags $tmp/doc" -c 'qa!' </dev/null >/dev/null 2>&1
    cmp -s "$tmp/doc/tags" "$package/doc/tags" && ok "doc/tags is what :helptags makes" ||
        fail "doc/tags differs from what :helptags makes: $(diff "$tmp/doc/tags" "$package/doc/tags")"
}
run help_and_completion ":help padstorm, doc/tags, completion"

# ---------------------------------------------------------------------------
packpaths() {
    # docs/vim.md's line for a vimrc: the build makes the folder it names.
    local name=eight
    printf 'set packpath+=%s\n' "$build/vim" >"$tmp/vimrc.eight"
    vimrc=$tmp/vimrc.eight start_vim "$name"
    command_line "$name" Padstorm
    eventually ship_at "$name" 9 && ok "'set packpath+=BUILD/vim' in a vimrc: the build made the folder, and :Padstorm plays" ||
        fail "with 'set packpath+=$build/vim' in the vimrc: $(ls -l "$build/vim/pack/padstorm/start" 2>&1); $(tail -n 1 "$log/$name/messages")"
    command_line "$name" 'qa!'

    # A 'packpath' entry relative to the folder Vim started in, then :cd
    # into a folder with a package of that same relative path, which is not
    # this one: :Padstorm runs this package's code, not that folder's.
    local theirs=$tmp/nine/theirs/vimfiles/pack/padstorm/start/padstorm
    mkdir -p "$tmp/nine/mine/vimfiles/pack/padstorm/start" "$theirs/autoload"
    ln -s "$package" "$tmp/nine/mine/vimfiles/pack/padstorm/start/padstorm"
    printf '%s\n' "call writefile(['ran'], '$tmp/nine/ran')" \
        'function! padstorm#command(args, bang) abort' 'endfunction' \
        'function! padstorm#complete(lead, line, pos) abort' '  return []' 'endfunction' >"$theirs/autoload/padstorm.vim"
    printf 'set packpath^=vimfiles\n' >"$tmp/vimrc.nine"
    name=nine
    cwd=$tmp/nine/mine vimrc=$tmp/vimrc.nine start_vim "$name"
    command_line "$name" "cd $tmp/nine/theirs"
    command_line "$name" Padstorm
    eventually ship_at "$name" 9 && [[ ! -e $tmp/nine/ran ]] &&
        ok "a relative 'packpath' entry, then :cd into a folder with a package of that path: :Padstorm runs this package, not that folder's code" ||
        fail "after :cd: the other folder's autoload/padstorm.vim ran: $([[ -e $tmp/nine/ran ]] && echo yes || echo no); game: '$(game_line "$name" 15)'"
    command_line "$name" 'qa!'
}
run packpaths "docs/vim.md's 'packpath' line; a relative 'packpath' entry and :cd"

# ---------------------------------------------------------------------------
short_windows() {
    # In a window shorter than the picture the bottom shows: the ship's row,
    # the playfield's edge and the controls (in a window of fewer than 5
    # lines, the ship's row first). A taller one shows it all. And it stays
    # so, frame after frame, with the 'scrolloff' of 5 that Vim's defaults
    # set.
    local name=ten height ship bottom from
    start_vim "$name"
    command_line "$name" Padstorm
    eventually ship_at "$name" 9 || fatal "no game"
    keys "$name" Left Left Left
    eventually ship_at "$name" 6 || fatal "Left did not move the ship"
    # (The ship is the picture's only ^; a shot may pass in its row.)
    ship='^ #.*\^'
    bottom=" CONTROLS: Left/Right=Move"
    # (The game's window below another, made shorter, then taller.)
    command_line "$name" 'aboveleft new | wincmd j'
    for height in 10 5 4 3 1 20; do
        command_line "$name" "resize $height"
        shows() {
            tmux_ capture-pane -p -t "e2e:$name" >"$log/screen.10" &&
                grep -q -- "$ship" "$log/screen.10" &&
                { ((height < 5)) || grep -qF -- "$bottom" "$log/screen.10"; } &&
                { ((height < 20)) || grep -qF -- "WAVE: 1" "$log/screen.10"; }
        }
        later() { (($(kept_count "$name") >= from + 3)); }
        eventually shows && from=$(kept_count "$name") && eventually later && shows && running "$name" &&
            ok "in a window of $height lines the ship's row shows$( ((height >= 5)) && echo ", and the controls")" ||
            fail "a window of $height lines shows: $(grep -v '^~' "$log/screen.10" | tr -s ' ' | head -n 12 | tr '\n' '|')"
    done
    command_line "$name" 'qa!'
}
run short_windows "a window shorter than the picture"

# ---------------------------------------------------------------------------
closing_windows() {
    # :q on the game's window ends the game when it was the buffer's last
    # window (as wiping the buffer does), not before; the buffer keeps the
    # last frame and :Padstorm plays a fresh game.
    local name=eleven rec=$log/game.11.keys pid buf from
    recorded_game_moved_left "$name" "$rec"
    pid=$(info "$name" pid)
    buf=$(info "$name" game_buffer)
    command_line "$name" 'split | quit'
    from=$(kept_count "$name")
    goes_on() { (($(kept_count "$name") >= from + 5)) && running "$name" && info_is "$name" current "$buf"; }
    eventually goes_on && ok ":q on one of the game's two windows: the game goes on in the other" ||
        fail ":q on one of two windows: running $(info "$name" running), current buffer $(info "$name" current)"
    command_line "$name" 'aboveleft new | wincmd j | quit'
    bound=5 eventually gone "$pid" && ok ":q on the game's last window ends the program" ||
        fatal ":q on the game's last window: padstorm ($pid) still runs"
    eventually over "$name" && info_is "$name" wins 1 || fail "the game still runs in Vim, or Vim has $(info "$name" wins) windows"
    [[ $(grep -ow left "$rec" | wc -l) == 3 && $(tail -n 1 "$rec") == *close ]] &&
        ok "the recording holds the three Lefts and ends with close" ||
        fail "the recording after :q: $(tr '\n' ' ' <"$rec")"
    sed '$d' "$rec" >"$log/shown.11.keys"
    replay_last "$log/shown.11.keys" >"$log/last.11.expected"
    buffer_is "$name" "$log/last.11.expected" && ok "the hidden buffer keeps the last frame shown" ||
        fail "the buffer after :q: $(diff "$log/last.11.expected" "$log/now" | head -n 3)"
    ! grep -q . "$log/$name/messages" && ok "no message in Vim" || fail "Vim's messages: $(cat "$log/$name/messages")"
    command_line "$name" Padstorm
    fresh() { running "$name" && [[ $(info "$name" pid) != "$pid" ]] && ship_at "$name" 9 && game_lines "$name" | grep -q 'HEALTH: 0000000000 *$'; }
    eventually fresh && info_is "$name" game_buffer "$buf" && ok ":Padstorm then plays a fresh game, in full health, in the same buffer" ||
        fail ":Padstorm after :q: running $(info "$name" running), pid $(info "$name" pid), '$(game_line "$name" 15)'"
    command_line "$name" 'qa!'
}
run closing_windows ":q on the game's window"

# ---------------------------------------------------------------------------
ends() {
    # The other ways a game ends (q, the game lost, its buffer or window
    # gone, Vim quitting, the start watchdog: the runs above), each taking
    # all of it away: its program, the running game, its buffer's mappings
    # and autocommands; the buffer keeps the last frame, and the message
    # area says how it ended.
    local name=twelve fake=$tmp/fake12 case program action expected highlight pid
    mkdir -p "$fake"
    # (One that shows a frame, then closes its input: a key cannot be sent.)
    printf '#!/bin/sh\nprintf "padstorm 1 0\\nframe\\n16  #       ^\\nend\\n"\nexec 0<&-\nexec sleep 600\n' >"$fake/no-keys"
    chmod +x "$fake/no-keys"
    start_vim "$name" --cmd 'set cmdheight=3'
    local cases=(
        "$fake/no-keys|keys $name Left|padstorm: $fake/no-keys takes no more keys (Vim(call):E631: ch_sendraw(): Write failed), and was stopped|ErrorMsg"
        "$bin/padstorm|command_line $name 'Padstorm stop'|padstorm: the game was stopped, score 0."
        "$bin/padstorm|kill -KILL \$pid|padstorm: $bin/padstorm was ended by SIGKILL|ErrorMsg"
    )
    for case in "${cases[@]}"; do
        IFS='|' read -r program action expected highlight <<<"$case"
        command_line "$name" "messages clear | let g:padstorm_program = '$program' | Padstorm"
        playing() { running "$name" && [[ $(info "$name" pid) != "${pid:-}" ]] && ship_at "$name" 9; }
        eventually playing || fatal "no game from $program"
        pid=$(info "$name" pid)
        eval "$action"
        bound=5 eventually gone "$pid" && eventually over "$name" && eventually on_screen_whole "$name" "$expected" &&
            { [[ -z $highlight ]] || in_errormsg "$name" "${expected:0:40}"; } &&
            ok "$action: '$expected'${highlight:+, in $highlight}; the program is gone" ||
            fail "$action: program $pid $(gone "$pid" && echo gone || echo running), running $(info "$name" running); the screen's last line: '$(last_screen_line "$name")'"
        info_is "$name" current "$(info "$name" game_buffer)" && info_is "$name" game_maps 0 && info_is "$name" game_autocmds 0 &&
            ship_at "$name" 9 && ok "and the game's buffer keeps its last frame, without its mappings and autocommands" ||
            fail "after $action: the game's buffer has $(info "$name" game_maps) mappings, $(info "$name" game_autocmds) autocommands; ship's row '$(game_line "$name" 15)'"
    done
    # A program that has closed its output, and then ends: asked in the
    # same breath as its end, before Vim has seen it, padstorm#game() finds
    # the game whole, the end not yet taken in. (Vim's job_info() and
    # job_status() run the job's exit callback there and then, and with it
    # the end of the game.)
    printf '#!/bin/sh\nprintf "padstorm 1 0\\nframe\\n16  #       ^\\nend\\n"\nexec >&- 2>&-\nwhile [ ! -e %s/go ]; do sleep 0.05; done\n' \
        "$fake" >"$fake/closes-first"
    chmod +x "$fake/closes-first"
    command_line "$name" "messages clear | let g:padstorm_program = '$fake/closes-first' | Padstorm"
    closed() { running "$name" && [[ $(info "$name" pid) != "$pid" ]] && ship_at "$name" 9 && info_is "$name" channels closed; }
    eventually closed || fatal "no game from $fake/closes-first, or its output still open: $(info "$name" channels)"
    pid=$(info "$name" pid)
    # (The program is waited for until it is a zombie, or 5 s.)
    cat >"$fake/ask.vim" <<EOF
call system('touch $fake/go; i=0; while [ \$i -lt 100 ] && [ "\$(cut -d " " -f 3 /proc/$pid/stat)" != Z ]; do sleep 0.05; i=\$((i + 1)); done')
call writefile([string(padstorm#game())], '$log/asked')
EOF
    command_line "$name" "source $fake/ask.vim"
    eventually test -s "$log/asked" && [[ $(cat "$log/asked") == "{'pid': $pid, 'buffer': $(info "$name" game_buffer)}" ]] &&
        eventually over "$name" && ! grep -q . "$log/$name/messages" &&
        ok "padstorm#game() as the program ends, before Vim has seen it: the game, whole; then it ends, saying nothing" ||
        fail "padstorm#game() as the program ends: '$(cat "$log/asked")'; running $(info "$name" running); messages: $(cat "$log/$name/messages")"
    command_line "$name" 'qa!'
}
run ends ":Padstorm stop, the program killed, a key that cannot be sent"

# ---------------------------------------------------------------------------
many_games() {
    # Games one after another in one Vim (tests/vim/cycle.vim), each ended
    # another way once it shows two frames (its buffer deleted, wiped or
    # unloaded, :Padstorm stop, :q on its last window, q), while a timer
    # asks padstorm#game() every 10 ms: it never finds a game half ended
    # (job_info() and job_status() run a job's exit callback there and
    # then), and each game ends whole, leaving no autocommand, timer or
    # program behind.
    local name=thirteen games=24 vim
    start_vim "$name" --cmd "let g:cycle_dir = '$log/cycle' | let g:cycle_games = $games" -S "$here/cycle.vim"
    vim=$(info "$name" vim)
    bound=240 eventually test -s "$log/cycle/done" || fatal "the games did not all end: $(game_line "$name" 15)"
    sed 's/^/    /' "$log/cycle/done"
    [[ $(sed -n 's/^games //p' "$log/cycle/done") == "$games" && -z $(sed -n 's/^errors //p' "$log/cycle/done") ]] &&
        ok "$games games ended, 4 each way, with padstorm#game() asked every 10 ms: no error" ||
        fail "after the games: $(tr '\n' ' ' <"$log/cycle/done")"
    [[ $(sed -n 's/^autocmds //p' "$log/cycle/done") == 2 && $(sed -n 's/^timers //p' "$log/cycle/done") == 0 ]] &&
        ok "and no autocommand or timer of theirs is left" || fail "left: $(tr '\n' ' ' <"$log/cycle/done")"
    no_children() { ! pgrep -P "$vim"; }
    eventually no_children && ok "nor any program" || fail "Vim's children: $(pgrep -a -P "$vim")"
    command_line "$name" 'qa!'
}
run many_games "24 games ended one after another, every way, padstorm#game() asked meanwhile"

# ---------------------------------------------------------------------------
play_vim() {
    # ./play vim in a copy of the clone whose build (a fake cmake) takes 6 s,
    # then none: after a build that took a while the game waits for Enter;
    # after a quick one it starts at once.
    local clone=$tmp/clone fakes=$tmp/play-fakes seconds
    mkdir -p "$clone/host" "$clone/build/native/bin" "$fakes"
    cp "$here/../../play" "$clone/play"
    cp -r "$package" "$clone/host/vim"
    : >"$clone/build/native/build.ninja"
    ln -s "$bin/padstorm" "$clone/build/native/bin/padstorm"
    ln -s "$bin/padstorm-replay" "$clone/build/native/bin/padstorm-replay"
    printf '#!/bin/sh\nsleep "$(cat %s/seconds)"\n' "$fakes" >"$fakes/cmake"
    printf '#!/bin/sh\nprintf "install ok installed"\n' >"$fakes/dpkg-query"
    chmod +x "$fakes/cmake" "$fakes/dpkg-query"
    screen() { tmux_ capture-pane -p -t e2e:play 2>/dev/null; }
    playing() { screen | grep -qF ' #       ^       #'; }
    tmux_session
    for seconds in 6 0; do
        echo "$seconds" >"$fakes/seconds"
        tmux_ new-window -d -t e2e -n play -c "$clone" "exec env PATH=$fakes:$PATH ./play vim"
        if ((seconds > 0)); then
            asks() { screen | grep -qF 'press Enter to play'; }
            bound=30 eventually asks && ! playing &&
                ok "./play vim after a build of $seconds s asks for Enter, and starts no game meanwhile" ||
                fail "./play vim after a build of $seconds s: the screen shows '$(screen | sed '/^$/d' | tail -n 3 | tr '\n' '|')'"
            tmux_ send-keys -t e2e:play Enter
        fi
        bound=30 eventually playing && ok "./play vim after a build of $seconds s plays$( ((seconds > 0)) && echo " once Enter is pressed" || echo " at once")" ||
            fail "./play vim after a build of $seconds s: no game; the screen shows '$(screen | sed '/^$/d' | tail -n 3 | tr '\n' '|')'"
        # q ends the game, which says so; then the command line opens on :,
        # and :qa! quits.
        tmux_ send-keys -t e2e:play q
        ended() { screen | grep -qF 'padstorm: game over, score '; }
        eventually ended || fail "./play vim: q did not end the game; the screen shows '$(screen | sed '/^$/d' | tail -n 3 | tr '\n' '|')'"
        tmux_ send-keys -t e2e:play :
        colon() { [[ $(screen | sed '/^$/d' | tail -n 1) == : ]]; }
        eventually colon || fail "./play vim: : opened no command line; the screen shows '$(screen | sed '/^$/d' | tail -n 3 | tr '\n' '|')'"
        tmux_ send-keys -t e2e:play 'qa!' Enter
        closed() { ! tmux_ list-windows -t e2e -F '#W' | grep -qx play; }
        eventually closed || fatal "./play vim's Vim did not quit"
    done
}
run play_vim "./play vim: after a long build the game waits for Enter"

[[ ! -s $log/failed ]]
