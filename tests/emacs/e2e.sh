#!/usr/bin/env bash
# End-to-end tests of padstorm in Debian's real Emacs (`emacs -nw -Q`), each
# Emacs in a tmux window of a tmux server of the test's own, with
# host/emacs/padstorm.el loaded. Keys and commands are typed with tmux.
# Each Emacs also loads a small helper of the test's own that writes to a
# folder what the test reads back: every frame the game's buffer has had
# (after each one the package shows), the buffer as it is, the *Messages*
# buffer and the pid of the running game's program. Every key is checked
# by its effect on the picture, and the frames against padstorm-replay.
# Every run reports, whatever an earlier one did; one that stops at an
# error of the script itself fails, saying so.
#
#   tests/emacs/e2e.sh BUILD_DIR         (BUILD_DIR: build/native)
#   E2E_RUNS="played_and_recorded replays" tests/emacs/e2e.sh BUILD_DIR
#                                        (those runs only, by their names)
#
# Exits 77 with a SKIPPED line when emacs or tmux is missing; the evil-mode
# run says SKIPPED when evil (Debian's elpa-evil) is missing. Every wait
# polls for what it waits for, with a generous bound. Logs go to
# BUILD_DIR/emacs-e2e/.
set -uo pipefail

build=$(cd "${1:?usage: e2e.sh BUILD_DIR}" && pwd) || exit 1
bin=$build/bin
package=$(cd "$(dirname "$0")/../../host/emacs" && pwd)
games=$(cd "$(dirname "$0")/../games" && pwd)
for tool in emacs tmux; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: the Emacs tests need $tool, which is not installed (./test installs it)"
        exit 77
    fi
done
for exe in padstorm padstorm-replay; do
    [[ -x $bin/$exe ]] || { echo "e2e: $bin/$exe is missing: build first" >&2; exit 1; }
done

log=$build/emacs-e2e
rm -rf "$log"
mkdir -p "$log"
tmp=$(mktemp -d /tmp/padstorm-emacs-e2e.XXXXXX)
chmod 700 "$tmp"

# Emacs and padstorm see only this test's folders: no init file (-Q), no
# state of the user's.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run TMPDIR=$tmp/tmp
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
unset TMUX EMACSLOADPATH EMACSDATA

. "$(dirname "$0")/../lib.sh"
e2e_runs
tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }

cleanup() {
    tmux_ kill-server 2>/dev/null || true
    # An Emacs that outlived its terminal (a failure said above) goes too.
    local ready pid
    for ready in "$log"/*/ready; do
        [[ -f $ready ]] || continue
        pid=$(cat "$ready")
        tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF "$log/" && kill -9 "$pid" 2>/dev/null
    done
    remove_folder "$tmp" || true
    failures=$(wc -l <"$log/failed")
    if ((failures)); then
        echo "e2e: $failures failure(s); logs in $log"
    else
        echo "e2e: all passed"
    fi
}
trap cleanup EXIT

# The helper each Emacs loads after setting e2e-dir. It writes a file by
# writing another and renaming it, so the test never reads half of one.
cat >"$tmp/helper.el" <<'EOF'
;;; helper.el --- what the e2e test reads back from this Emacs  -*- lexical-binding: t -*-
(defvar e2e-dir)
(defvar e2e-seen (make-hash-table :test #'equal))
(defun e2e-write (name text)
  (let ((file (expand-file-name name e2e-dir)))
    (write-region text nil (concat file ".new") nil 'silent)
    (rename-file (concat file ".new") file t)))
(defun e2e-write-changed (name text)
  (unless (equal (gethash name e2e-seen) text)
    (puthash name text e2e-seen)
    (e2e-write name text)))
(defun e2e-buffer ()
  (let ((b (get-buffer "*padstorm*")))
    (if b (with-current-buffer b (concat (buffer-string) "\n")) "")))
;; The windows of the frame, from its top left, one a line: the buffer each
;; shows, and "selected" after the selected one's.
(defun e2e-windows ()
  (mapconcat (lambda (w)
               (concat (buffer-name (window-buffer w)) (if (eq w (selected-window)) " selected" "") "\n"))
             (window-list nil 'nomini (frame-first-window)) ""))
;; Set by the test when it has just changed the game's buffer behind the
;; package's back: the buffer after the next frame goes to the file
;; repaired.
(defvar e2e-damaged nil)
;; After every frame the package shows: the buffer, appended to the frames.
(advice-add 'padstorm--show-frame :after
            (lambda (&rest _)
              (let ((text (e2e-buffer)))
                (write-region text nil (expand-file-name "frames" e2e-dir) t 'silent)
                (when e2e-damaged
                  (setq e2e-damaged nil)
                  (e2e-write "repaired" text))
                (e2e-write-changed "buffer" text))))
(run-with-timer 0 0.05
                (lambda ()
                  ;; (The pid first: a message the test has read was
                  ;; said with the pid already written.)
                  (e2e-write-changed "pid" (let ((g (padstorm--running)))
                                             (if g (format "%d\n" (process-id (padstorm--game-process g)))
                                               "none\n")))
                  (e2e-write-changed "buffer" (e2e-buffer))
                  (e2e-write-changed "windows" (e2e-windows))
                  (e2e-write-changed "messages" (with-current-buffer (messages-buffer) (buffer-string)))))
;; The games started, counted.
(defvar e2e-games 0)
(advice-add 'padstorm--start :after
            (lambda (&rest _)
              (setq e2e-games (1+ e2e-games))
              (e2e-write "games" (format "%d\n" e2e-games))))
(e2e-write "games" "0\n")
(e2e-write "ready" (format "%d\n" (emacs-pid)))
EOF

# Starts Emacs in tmux window $1, its helper writing into $log/$1, with the
# rest as its further arguments (after the package is loaded), in the
# folder $cwd if set. The package is loaded from $pkg if set. With $init
# set, Emacs starts as Debian's does for a user whose init file is that
# expression: with its site files (-q, not -Q), the expression evaluated
# before the package is loaded.
start_emacs() {
    local name=$1
    shift
    mkdir -p "$log/$name"
    : >"$log/$name/frames"
    if ! tmux_ has-session 2>/dev/null; then
        tmux_ -f /dev/null new-session -d -s e2e -n keep -x 100 -y 40 'exec tail -f /dev/null'
    fi
    local start=(-Q)
    [[ -n ${init:-} ]] && start=(-q --no-splash --eval "$init")
    local args=(emacs -nw "${start[@]}" -L "${pkg:-$package}" -l padstorm --eval "(setq e2e-dir \"$log/$name\")"
        -l "$tmp/helper.el" "$@")
    tmux_ new-window -d -t e2e -n "$name" -c "${cwd:-$tmp}" "$(printf '%q ' "${args[@]}")"
    eventually test -s "$log/$name/ready" || fatal "Emacs $name did not start"
}
keys() {
    local name=$1
    shift
    tmux_ send-keys -t "e2e:$name" "$@"
}
# M-x COMMAND, then each further argument typed into the minibuffer (after
# clearing what it offers) and Enter.
mx() {
    local name=$1 command=$2
    shift 2
    keys "$name" M-x
    keys "$name" -l "$command"
    keys "$name" Enter
    local answer
    for answer in "$@"; do
        keys "$name" C-a C-k
        keys "$name" -l "$answer"
        keys "$name" Enter
    done
}
# M-: EXPRESSION Enter.
m_colon() { keys "$1" M-:; keys "$1" -l "$2"; keys "$1" Enter; }

# What Emacs $1's helper wrote. (A file of its that is missing reads as
# empty, or as no game and no frame: the check that reads it fails, saying
# what it checked, where the script would stop at an error.)
buffer_of() { cat "$log/$1/buffer" 2>/dev/null; }
game_line() { buffer_of "$1" | sed -n "$2p"; }
# The ship at column $2 (from 0) of the ship's line, whatever passes by
# on its left. (Counted in characters, whatever the locale.)
ship_at() { LC_ALL=C.UTF-8 grep -q "^ #.\{$(($2 - 2))\}\^" <<<"$(game_line "$1" 16)"; }
buffer_is() { buffer_of "$1" >"$log/now" && cmp -s "$log/now" "$2"; }
game_pid() { cat "$log/$1/pid" 2>/dev/null; }
game_over() { [[ $(game_pid "$1") == none ]]; }
# The games started so far in Emacs $1; whether more than $2 have, the
# last one's program running or done, and its first frame shown.
games_of() {
    local n
    n=$(cat "$log/$1/games" 2>/dev/null)
    [[ $n =~ ^[0-9]+$ ]] && echo "$n" || echo 0
}
started() { (($(games_of "$1") > $2)) && [[ -n $(game_pid "$1") ]] && (($(frame_count "$1") > 0)); }
says() { grep -qF -- "$2" "$log/$1/messages" 2>/dev/null; }
frame_count() {
    local lines
    lines=$(wc -l 2>/dev/null <"$log/$1/frames")
    echo $((${lines:-0} / 20))
}
# What file $1 holds, in short: its lines, and the first few.
sketch() {
    [[ -e $1 ]] || { echo "missing"; return; }
    echo "$(wc -l <"$1") lines, from '$(head -n 4 "$1" | cut -c 1-64 | tr '\n' '|' | tr -s ' ')'"
}
# Whether file $1 is one whole frame of the game: 20 lines of 60
# characters, the playfield's box on lines 2 to 18 and the controls on
# the last.
whole_frame() {
    [[ $(wc -l 2>/dev/null <"$1") == 20 ]] && [[ $(LC_ALL=C.UTF-8 grep -c '^.\{60\}$' "$1") == 20 ]] &&
        [[ $(sed -n '2p;18p' "$1" | grep -c '^ #################  ') == 2 ]] &&
        [[ $(sed -n '3,17p' "$1" | LC_ALL=C.UTF-8 grep -c '^ #.\{15\}#  ') == 15 ]] &&
        [[ $(sed -n 20p "$1") == " CONTROLS: "* ]]
}
# The frames Emacs $1 has shown, from the $2-th on (1 unless given).
kept_frames() { tail -n +$(((${2:-1} - 1) * 20 + 1)) "$log/$1/frames"; }
# ... a frame the same as the one before it left out.
kept_distinct() { kept_frames "$1" | distinct; }
distinct() {
    awk '{ frame = frame $0 "\n"; if (++n == 20) { if (frame != last) printf "%s", frame; last = frame; frame = ""; n = 0 } }'
}
# Whether the frames of file $2 (20 lines each, some) are frames of file
# $1, in their order, with maybe some of $1's left out between them:
# padstorm holds a frame back while the editor has not read the one
# before, and then sends the newest. Prints how many $2 has, which of
# $1's the last of them is, and how many $1 has.
frames_within() {
    awk 'NR == FNR { f = f $0 "\n"; if (FNR % 20 == 0) { want[++n] = f; f = "" } next }
         { g = g $0 "\n"
           if (FNR % 20 == 0) {
               while (at < n && want[at + 1] != g) at++
               if (at == n) { bad = 1; exit }
               at++; shown++; g = ""
           } }
         END { print shown + 0, at + 0, n + 0; exit bad || g != "" || shown == 0 }' "$1" "$2"
}


# Whether a process of pid $1 is there, and is padstorm --pipe.
padstorm_alive() { tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline" | grep -q 'padstorm --pipe'; }
# The command line and the parent's pid of process $1, or "gone".
cmdline_of() { tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline" || echo gone; }
parent_of() { awk '{ print $4 }' "/proc/$1/stat" 2>/dev/null || echo gone; }

# Right, Up and Down typed in Emacs $1, checked by their effects
# (key_effects_seen), with the ship at column $2 and no special attack
# used yet.
key_effects() {
    local name=$1
    press() { keys "$name" "$1"; }
    picture() { buffer_of "$name"; }
    frames_kept() { frame_count "$name"; }
    frames_from() { kept_frames "$name" $(($1 + 1)); }
    key_effects_seen "$2" 0
}

# ---------------------------------------------------------------------------
played_and_recorded() {
    local e=one rec=$tmp/one.keys
    start_emacs $e --eval "(setq padstorm-program \"$bin/padstorm\")"
    mx $e padstorm-record "$rec"
    eventually ship_at $e 9 && ok "M-x padstorm-record shows the game in *padstorm*" || fatal "no game from M-x padstorm-record"
    printf '\n' >"$log/empty.keys"
    replay_frames "$log/empty.keys" >"$log/tick1.expected"
    kept_frames $e | head -n 20 >"$log/first.one"
    cmp -s "$log/first.one" "$log/tick1.expected" && ok "the first frame is tick 1 of padstorm-replay, line for line" ||
        fail "the first frame differs from tick 1: $(diff "$log/tick1.expected" "$log/first.one" | head -n 5)"
    # (The terminal shows it once Emacs has redisplayed: waited for.)
    game_on_screen() {
        local screen
        screen=$(tmux_ capture-pane -p -t e2e:$e)
        grep -q '\*padstorm\*.*(padstorm:run)' <<<"$screen" && grep -qF ' #       ^       #' <<<"$screen"
    }
    eventually game_on_screen && ok "the selected window shows *padstorm* in padstorm-mode, and the game" ||
        fail "the screen: $(tmux_ capture-pane -p -t e2e:$e | tail -n 3)"

    local pid emacs_pid
    pid=$(game_pid $e)
    emacs_pid=$(cat "$log/$e/ready")
    [[ $(parent_of "$pid") == "$emacs_pid" ]] &&
        [[ $(readlink "/proc/$pid/fd/0") == pipe:* && $(readlink "/proc/$pid/fd/1") == pipe:* ]] &&
        [[ $(cmdline_of "$pid") == "$bin/padstorm --pipe --record $rec " ]] &&
        ok "padstorm --pipe --record FILE is a child of this Emacs, on pipes" ||
        fail "padstorm ($pid): parent $(parent_of "$pid"), not Emacs ($emacs_pid), or not on pipes: $(ls -l "/proc/$pid/fd" 2>&1 | tail -n +2)"

    keys $e Left Left Left
    eventually ship_at $e 6 && ok "three Lefts move the ship three columns left" ||
        fail "Left x3: the ship's row is '$(game_line $e 16)'"
    key_effects $e 6

    # The buffer is the game's: typing into it changes nothing.
    keys $e a b c
    sleep 0.3
    grep -q abc "$log/$e/buffer" && fail "letters typed land in the game's buffer" ||
        ok "the game's buffer is read-only: letters typed do not land in it"

    # M-x padstorm while the game runs goes to its buffer, starting no other.
    m_colon $e '(switch-to-buffer "*scratch*")'
    mx $e padstorm
    on_game() { tmux_ capture-pane -p -t e2e:$e | grep -q '\*padstorm\*.*(padstorm:run)'; }
    eventually on_game && [[ $(game_pid $e) == "$pid" ]] && ok "M-x padstorm while a game runs goes to its buffer" ||
        fail "M-x padstorm while a game runs: pid $(game_pid $e), screen $(tmux_ capture-pane -p -t e2e:$e | tail -n 2)"

    keys $e q
    bound=5 eventually game_over $e && ok "q ends the game" || fatal "the game still runs after q"
    gone() { ! padstorm_alive "$pid"; }
    eventually gone && ok "and its program" || fail "padstorm ($pid) still runs after q"
    eventually says $e "padstorm: game over, score " &&
        ok "the echo area says: '$(grep -o 'padstorm: game over.*' "$log/$e/messages" | tail -n 1)'" ||
        fail "no game-over message: $(tail -n 3 "$log/$e/messages")"
    grep -q 'M-x padstorm starts another\.$' "$log/$e/messages" || fail "the message does not say how to play again"
    only_game_keys "$rec" && ok "the recording holds only the game's keys" ||
        fail "the recording: $(tr '\n' ' ' 2>/dev/null <"$rec")"
    replay_last "$rec" >"$log/last.one.expected"
    buffer_is $e "$log/last.one.expected" &&
        ok "the buffer is the last frame of padstorm-replay --last --utf8 on the recording" ||
        fail "the last frame differs from the replay's: $(diff "$log/last.one.expected" "$log/now" | head -n 5)"
    replay_frames "$rec" >"$log/frames.one.expected"
    kept_distinct $e >"$log/frames.one"
    local within
    within=($(frames_within "$log/frames.one.expected" "$log/frames.one")) && ((within[1] == within[2])) &&
        ok "every frame Emacs showed is the replay's, in order, the last its last (${within[0]} of its ${within[2]} frames shown)" ||
        fail "the frames differ from the replay's: ${within[*]} (shown, the replay's last matched, the replay's); see $log/frames.one"

    # Keys after the end: the last frame stays.
    keys $e Left Up Right
    sleep 0.5
    buffer_is $e "$log/last.one.expected" && ok "keys after the end leave the last frame" || fail "the buffer changed after the end"

    # M-x padstorm after the end starts a fresh game in the same buffer.
    local n
    n=$(games_of $e)
    : >"$log/$e/frames"
    mx $e padstorm
    again() { started $e "$n" && [[ $(game_pid $e) != none && $(game_pid $e) != "$pid" ]] && ship_at $e 9; }
    eventually again && ok "M-x padstorm after the end starts a fresh game" || fatal "no fresh game after the end"
    [[ $(cmdline_of "$(game_pid $e)") == "$bin/padstorm --pipe " ]] ||
        fail "the fresh game is not padstorm --pipe: $(cmdline_of "$(game_pid $e)")"

    # Quitting Emacs mid-game: no padstorm is left behind.
    pid=$(game_pid $e)
    keys $e Left
    eventually ship_at $e 8 || fail "Left did not move the ship in the fresh game"
    keys $e C-x C-c
    bound=3 eventually gone && ok "quitting Emacs (C-x C-c) mid-game ends its program ($pid)" ||
        fail "padstorm ($pid) outlived its Emacs"
}
run played_and_recorded "M-x padstorm-record, the keys, q, the recording replayed; M-x padstorm again; C-x C-c"

# ---------------------------------------------------------------------------
recordings_kept_and_closed() {
    local e=two rec=$tmp/rec
    mkdir -p "$rec"
    printf 'my notes\n\0binary too\n' >"$rec/notes.txt"
    cp "$rec/notes.txt" "$log/notes.before"
    start_emacs $e --eval "(setq padstorm-program \"$bin/padstorm\")"

    # A FILE that is there is refused, kept byte for byte, and nothing starts.
    mx $e padstorm-record "$rec/notes.txt"
    eventually says $e "padstorm: '$rec/notes.txt' exists: C-u M-x padstorm-record replaces it" &&
        cmp -s "$rec/notes.txt" "$log/notes.before" && game_over $e && [[ ! -s $log/$e/buffer ]] &&
        ok "padstorm-record of a FILE that is there refuses, keeps it byte for byte, starts nothing, shows no buffer" ||
        fail "padstorm-record of a FILE that is there: pid $(game_pid $e), $(tail -n 2 "$log/$e/messages")"
    # A link, even to nothing, is a FILE that is there; with C-u too, as
    # it is no regular file.
    ln -s "$rec/nowhere" "$rec/link.keys"
    mx $e padstorm-record "$rec/link.keys"
    eventually says $e "padstorm: '$rec/link.keys' exists" && [[ ! -e $rec/nowhere ]] && game_over $e &&
        ok "a dangling link is refused too, and nothing is made where it points" || fail "a dangling link: $(tail -n 2 "$log/$e/messages")"
    keys $e C-u
    mx $e padstorm-record "$rec/link.keys"
    eventually says $e "padstorm: cannot record into $rec/link.keys: it is not a regular file" &&
        [[ ! -e $rec/nowhere ]] && game_over $e &&
        ok "C-u on a dangling link is refused, and nothing is made where it points" ||
        fail "C-u on a dangling link: $([[ -e $rec/nowhere ]] && echo "${rec##*/}/nowhere made, ")$(tail -n 2 "$log/$e/messages")"

    # Files a replay refuses, a bad script, and a FILE that cannot be
    # made: the program's own words, its error line's sentence.
    mkfifo "$rec/fifo"
    printf 'left\nleft bogus\n' >"$rec/bad.keys"
    local refusals=(
        "padstorm-replay|$rec/none.keys|padstorm: cannot open '$rec/none.keys': No such file or directory"
        "padstorm-replay|$rec/fifo|padstorm: cannot replay '$rec/fifo': it is not a regular file"
        "padstorm-replay|$rec/bad.keys|padstorm: $rec/bad.keys: line 2: unknown token 'bogus'"
        "padstorm-record|$rec/no-folder/new.keys|padstorm: cannot write '$rec/no-folder/new.keys': No such file or directory"
    ) case command file expected
    for case in "${refusals[@]}"; do
        IFS='|' read -r command file expected <<<"$case"
        mx $e "$command" "$file"
        eventually says $e "$expected" && game_over $e &&
            ok "$command ${file##*/}: '$(grep -F -- "$expected" "$log/$e/messages" | tail -n 1)'" ||
            fail "$command ${file##*/}: $(tail -n 2 "$log/$e/messages")"
    done

    # With C-u it replaces the FILE; Emacs quitting mid-game leaves the
    # recording complete, ending with close.
    local n
    n=$(games_of $e)
    : >"$log/$e/frames"
    keys $e C-u
    mx $e padstorm-record "$rec/notes.txt"
    eventually started $e "$n" && eventually ship_at $e 9 || fatal "no game from C-u M-x padstorm-record"
    keys $e Left Left Left
    eventually ship_at $e 6 || fatal "Left did not move the ship"
    local pid
    pid=$(game_pid $e)
    keys $e C-x C-c
    gone() { ! padstorm_alive "$pid"; }
    bound=3 eventually gone && ok "C-x C-c mid-game ends the program ($pid)" || fatal "padstorm ($pid) outlived its Emacs"
    [[ $(grep -ow left "$rec/notes.txt" | wc -l) == 3 ]] && tail -n 1 "$rec/notes.txt" | grep -q 'close$' &&
        "$bin/padstorm-replay" --quiet "$rec/notes.txt" | grep -q 'quit=1$' &&
        ok "C-u M-x padstorm-record replaced the FILE; Emacs quitting left it complete, ending with close" ||
        fail "the recording after C-x C-c: '$(tr '\n' ' ' 2>/dev/null <"$rec/notes.txt")'"
}
run recordings_kept_and_closed "recordings never replace a file unasked; files a replay refuses; C-x C-c leaves the recording complete"

# ---------------------------------------------------------------------------
terminal_gone() {
    local e=five rec=$tmp/gone.keys
    start_emacs $e --eval "(setq padstorm-program \"$bin/padstorm\")"
    mx $e padstorm-record "$rec"
    eventually ship_at $e 9 || fatal "no game from M-x padstorm-record"
    keys $e Left Left
    eventually ship_at $e 7 || fatal "Left did not move the ship"
    local pid emacs_pid
    pid=$(game_pid $e)
    emacs_pid=$(cat "$log/$e/ready")
    # The terminal goes away, as when the window is closed or ssh drops.
    tmux_ kill-window -t e2e:$e
    both_gone() { ! padstorm_alive "$pid" && ! kill -0 "$emacs_pid"; }
    bound=5 eventually both_gone && ok "the terminal gone: Emacs ($emacs_pid) and the program ($pid) end" ||
        fatal "the terminal gone: Emacs ($emacs_pid, $(ps -o stat=,pcpu= -p "$emacs_pid")) or padstorm ($pid) still runs"
    [[ $(grep -ow left "$rec" | wc -l) == 2 ]] && tail -n 1 "$rec" | grep -q 'close$' &&
        ok "and the recording is complete, ending with close" || fail "the recording: '$(tr '\n' ' ' 2>/dev/null <"$rec")'"
}
run terminal_gone "the terminal goes away mid-game"

# ---------------------------------------------------------------------------
replays() {
    local e=three
    start_emacs $e --eval "(setq padstorm-program \"$bin/padstorm\")"
    # A kept game that is lost, and a script that runs out with the game
    # still going: each ends in padstorm-replay --last's last frame, and
    # the echo area says how it ended.
    printf 'right *3\n*30\n' >"$log/short.keys"
    local cases=(
        "$games/lose.keys|padstorm: game over, score 0. M-x padstorm starts another."
        "$log/short.keys|padstorm: the recording has played, score 0."
    ) case script said n
    for case in "${cases[@]}"; do
        IFS='|' read -r script said <<<"$case"
        : >"$log/$e/frames"
        n=$(games_of $e)
        mx $e padstorm-replay "$script"
        eventually started $e "$n" || fatal "no game from M-x padstorm-replay ${script##*/}"
        # Keys typed meanwhile are not the replay's.
        keys $e Right Up Down Right
        bound=60 eventually game_over $e || fatal "the replay of ${script##*/} did not end"
        replay_last "$script" >"$log/last.three.expected"
        buffer_is $e "$log/last.three.expected" && eventually says $e "$said" &&
            ok "padstorm-replay ${script##*/}, keys typed meanwhile, ends in padstorm-replay --last's last frame: '$said'" ||
            fail "padstorm-replay ${script##*/}: $(diff "$log/last.three.expected" "$log/now" | head -n 5); $(tail -n 2 "$log/$e/messages")"
    done

    # q stops a replay where it is.
    : >"$log/$e/frames"
    n=$(games_of $e)
    mx $e padstorm-replay "$games/win.keys"
    some_frames() { started $e "$n" && (($(frame_count $e) >= 5)); }
    eventually some_frames || fatal "no replay of win.keys"
    keys $e q
    bound=5 eventually game_over $e && eventually says $e "padstorm: the game was stopped, score" &&
        ok "q stops a replay: '$(grep -o 'padstorm: the game was stopped.*' "$log/$e/messages" | tail -n 1)'" ||
        fail "q during a replay: pid $(game_pid $e), $(tail -n 2 "$log/$e/messages")"
    # What it showed is the replay's, up to where it stopped.
    kept_distinct $e >"$log/frames.three"
    replay_frames "$games/win.keys" >"$log/frames.three.expected"
    local within
    within=($(frames_within "$log/frames.three.expected" "$log/frames.three")) && ((within[1] < within[2])) &&
        ok "the stopped replay showed the script's frames, in order, up to its frame ${within[1]} of ${within[2]} (${within[0]} shown)" ||
        fail "the stopped replay's frames differ from the script's: ${within[*]} (shown, the script's last matched, the script's); see $log/frames.three"

    # Killing the game's buffer ends the game, saying nothing. (Its first
    # frame waited for: it selects the game's window, which would take
    # C-x k's prompt from under the test's Enter.)
    n=$(games_of $e)
    : >"$log/$e/frames"
    mx $e padstorm
    playing() { started $e "$n" && [[ $(game_pid $e) != none ]]; }
    eventually playing || fatal "no game to kill"
    local pid n lines
    pid=$(game_pid $e)
    padstorm_alive "$pid" || fatal "the game's program ($pid) is not padstorm"
    lines=$(wc -l <"$log/$e/messages")
    keys $e C-x k
    keys $e Enter
    gone() { ! padstorm_alive "$pid" && game_over $e; }
    # (Within seconds: a game left alone ends by itself, later.)
    bound=3 eventually gone && ok "killing the buffer ends the game's program ($pid)" ||
        fail "padstorm ($pid) outlived its buffer: $(tail -n 3 "$log/$e/messages"); $(tmux_ capture-pane -p -t e2e:$e | tail -n 3)"
    m_colon $e '(message "e2e: killed")'
    eventually says $e "e2e: killed" || fail "Emacs did not say what it was told to"
    tail -n +$((lines + 1)) "$log/$e/messages" >"$log/said.killed"
    ! grep -q 'padstorm: ' "$log/said.killed" && ok "and says nothing" ||
        fail "killing the buffer said: $(tr '\n' '|' <"$log/said.killed")"
    keys $e C-x C-c
}
run replays "M-x padstorm-replay of kept games, to the end and stopped with q, and what each end says; the buffer killed, saying nothing"

# ---------------------------------------------------------------------------
# Around a running game: padstorm-record and padstorm-replay refuse to
# start another; M-x padstorm in another window goes to the game's; the
# game's buffer changed behind the package's back is repainted whole at the
# next frame; Q quits as q does; M-x padstorm-stop ends a game and a replay.
around_a_game() {
    local e=eight rec=$tmp/eight.keys other=$tmp/other.keys
    start_emacs $e --eval "(setq padstorm-program \"$bin/padstorm\")"
    mx $e padstorm-record "$rec"
    eventually ship_at $e 9 || fatal "no game from M-x padstorm-record"
    local pid n
    pid=$(game_pid $e)
    n=$(games_of $e)
    # How many times Emacs $e has said $1.
    said_times() {
        local c
        c=$(grep -cF -- "$1" "$log/$e/messages" 2>/dev/null)
        echo "${c:-0}"
    }

    # Another game asked for while one runs: refused, saying so; the game
    # goes on, and no file is made.
    local running="padstorm: a game is running: end it first (q, or M-x padstorm-stop)"
    local asks=("padstorm-record|$other" "padstorm-replay|$games/win.keys") ask command file said
    for ask in "${asks[@]}"; do
        IFS='|' read -r command file <<<"$ask"
        said=$(said_times "$running")
        mx $e "$command" "$file"
        refused() { (($(said_times "$running") > said)); }
        eventually refused && [[ $(game_pid $e) == "$pid" && $(games_of $e) == "$n" && ! -e $other ]] &&
            ok "M-x $command ${file##*/} while a game runs is refused: '$running'" ||
            fail "M-x $command ${file##*/} while a game runs: pid $(game_pid $e) (was $pid), $(games_of $e) games (were $n), $([[ -e $other ]] && echo "${other##*/} made, ")$(tail -n 2 "$log/$e/messages" 2>/dev/null)"
    done
    keys $e Left
    eventually ship_at $e 8 && [[ $(game_pid $e) == "$pid" ]] && ok "and the game goes on: Left moves the ship" ||
        fatal "the game after the refusals: pid $(game_pid $e) (was $pid), the ship's row '$(game_line $e 16)'"

    # M-x padstorm typed in another window selects the window that shows
    # the game, and leaves the other one's buffer.
    windows_are() { cmp -s "$log/$e/windows" "$log/windows.$1"; }
    printf '*padstorm*\n*scratch* selected\n' >"$log/windows.before"
    printf '*padstorm* selected\n*scratch*\n' >"$log/windows.after"
    keys $e C-x 2
    keys $e C-x o
    m_colon $e '(switch-to-buffer "*scratch*")'
    eventually windows_are before || fatal "the windows before M-x padstorm: $(tr '\n' '|' 2>/dev/null <"$log/$e/windows")"
    mx $e padstorm
    eventually windows_are after && [[ $(game_pid $e) == "$pid" ]] &&
        ok "M-x padstorm in another window selects the game's window, the other still shows *scratch*" ||
        fail "M-x padstorm in another window: the windows (top first) $(tr '\n' '|' 2>/dev/null <"$log/$e/windows"), pid $(game_pid $e) (was $pid)"
    keys $e C-x 1

    # Something else changes the game's buffer: the next frame shows the
    # whole picture again, not only its changed rows on what is left.
    local damages=(
        "the game's buffer emptied|(erase-buffer)"
        "a line put in at the top of the game's buffer|(progn (goto-char (point-min)) (insert \"damage\\n\"))"
        "the ship's line of the game's buffer cut short|(progn (goto-char (point-min)) (forward-line 15) (delete-char 5))"
    ) damage what form
    for damage in "${damages[@]}"; do
        IFS='|' read -r what form <<<"$damage"
        rm -f "$log/$e/repaired"
        m_colon $e "(progn (setq e2e-damaged t) (with-current-buffer \"*padstorm*\" (let ((inhibit-read-only t)) $form)))"
        eventually test -s "$log/$e/repaired" && whole_frame "$log/$e/repaired" &&
            ok "$what by something else: the next frame is the whole picture" ||
            fail "$what: after the next frame the buffer is $(sketch "$log/$e/repaired")"
    done
    keys $e Left
    repainted() { ship_at $e 7 && buffer_of $e >"$log/now" && whole_frame "$log/now"; }
    eventually repainted && [[ $(game_pid $e) == "$pid" ]] && ok "and Left still moves the ship, in the whole picture" ||
        fatal "Left after the buffer was changed: pid $(game_pid $e) (was $pid), the buffer $(buffer_of $e >"$log/now"; sketch "$log/now")"

    # Q quits as q does: the game ends, saying so, and the recording ends
    # with q.
    keys $e Q
    gone() { ! padstorm_alive "$pid"; }
    bound=5 eventually game_over $e && eventually gone && ok "Q ends the game, and its program" ||
        fatal "Q: the game still runs (pid $(game_pid $e)); $(tail -n 1 "$log/$e/messages" 2>/dev/null)"
    eventually says $e "padstorm: game over, score " && ok "and the echo area says the game is over" ||
        fail "no game-over message after Q: $(tail -n 2 "$log/$e/messages" 2>/dev/null)"
    [[ $(tail -n 1 "$rec" 2>/dev/null) == q ]] && only_game_keys "$rec" && ok "the recording ends with q" ||
        fail "the recording after Q: '$(tr '\n' ' ' 2>/dev/null <"$rec")'"

    # M-x padstorm-stop ends a game, and a replay where it is, saying
    # only the score it was stopped at, the last frame kept.
    replay_frames "$games/win.keys" >"$log/frames.win"
    local stops=("a game|padstorm|" "a replay|padstorm-replay|$games/win.keys") stop what lines score
    for stop in "${stops[@]}"; do
        IFS='|' read -r what command file <<<"$stop"
        n=$(games_of $e)
        : >"$log/$e/frames"
        mx $e "$command" ${file:+"$file"}
        playing() { started $e "$n" && (($(frame_count $e) >= 5)) && [[ $(game_pid $e) != none ]]; }
        eventually playing || fatal "no $what to stop: $(tail -n 2 "$log/$e/messages" 2>/dev/null)"
        pid=$(game_pid $e)
        lines=$(wc -l 2>/dev/null <"$log/$e/messages")
        mx $e padstorm-stop
        bound=3 eventually game_over $e && eventually gone && ok "M-x padstorm-stop ends $what, and its program" ||
            fatal "M-x padstorm-stop during $what: pid $(game_pid $e), program $pid $(gone && echo gone || echo running)"
        # (All it says is said once its mode line says over; a message
        # said after that is seen after it.)
        over_shown() { tmux_ capture-pane -p -t e2e:$e | grep -qF '(padstorm:over)'; }
        eventually over_shown || fail "the mode line does not say over after M-x padstorm-stop during $what"
        m_colon $e "(message \"e2e: stopped $what\")"
        eventually says $e "e2e: stopped $what" || fail "Emacs did not say what it was told to"
        tail -n +$((lines + 1)) "$log/$e/messages" >"$log/said.stop"
        score=$(buffer_of $e | grep -o 'SCORE: [0-9]*' | cut -c 8-)
        [[ $(grep -c 'padstorm: ' "$log/said.stop") == 1 ]] &&
            grep -qx "padstorm: the game was stopped, score ${score:-none}\." "$log/said.stop" &&
            ok "and says only '$(grep 'padstorm: ' "$log/said.stop")', the score in the last frame" ||
            fail "M-x padstorm-stop during $what said: $(tr '\n' '|' <"$log/said.stop")"
        kept_frames $e | tail -n 20 >"$log/last.stop"
        buffer_is $e "$log/last.stop" && whole_frame "$log/now" && ok "the buffer keeps the last frame" ||
            fail "the buffer after M-x padstorm-stop during $what: $(buffer_of $e >"$log/now"; sketch "$log/now")"
    done
    kept_distinct $e >"$log/frames.stopped"
    local within
    within=($(frames_within "$log/frames.win" "$log/frames.stopped")) && ((within[1] < within[2])) &&
        ok "the stopped replay showed the script's frames, in order, up to its frame ${within[1]} of ${within[2]} (${within[0]} shown)" ||
        fail "the stopped replay's frames differ from the script's: ${within[*]} (shown, the script's last matched, the script's); see $log/frames.stopped"
    mx $e padstorm-stop
    eventually says $e "padstorm: no game is running" && ok "M-x padstorm-stop with no game: 'padstorm: no game is running'" ||
        fail "M-x padstorm-stop with no game: $(tail -n 2 "$log/$e/messages" 2>/dev/null)"
    keys $e C-x C-c
}
run around_a_game "around a running game: another refused, M-x padstorm from another window, the buffer changed by something else, Q, M-x padstorm-stop"

# ---------------------------------------------------------------------------
programs_that_are_not_the_game() {
    local e=four fake=$tmp/fake
    mkdir -p "$fake/alone" "$fake/path"
    # The package alone: no clone's build beside it, none on PATH.
    cp "$package/padstorm.el" "$fake/alone/"
    # Programs that are not the game, or that say what padstorm would, with
    # a line of the shell each.
    fake() { printf '#!/bin/sh\n%s\n' "$2" >"$fake/$1" && chmod +x "$fake/$1"; }
    fake hangs 'exec sleep 6011'
    fake fails 'echo "padstorm: the sky fell" >&2; exit 3'
    fake long 'printf "%9000s" x; exec sleep 6012'
    fake no-hello 'printf "frame\n1 %60s\nend\n" no-hello; exec sleep 6013'
    fake protocol-2 'printf "padstorm 2 2.0.0\nframe\n1 %60s\nend\n" protocol-2; exec sleep 6014'
    fake error-line 'echo "padstorm 1 9.9.9"; echo "error stuck the editor took nothing for 5 s"; echo "padstorm: other words" >&2; exit 1'
    fake won 'printf "padstorm 1 9.9.9\nframe\n1 %60s\nend\nover won 2530\n" won'
    PATH=/usr/bin:/bin pkg=$fake/alone start_emacs $e
    mx $e padstorm
    eventually says $e "padstorm: the padstorm program is not built or installed: in the padstorm clone run \"cmake --preset native && cmake --build --preset native\", or install padstorm, or set \`padstorm-program' to its path" &&
        game_over $e && ok "no program: M-x padstorm says what to build or install" ||
        fail "no program: $(tail -n 2 "$log/$e/messages")"
    local cases=(
        "/nonexistent/padstorm|padstorm: \`padstorm-program' is \"/nonexistent/padstorm\", which is not a program that can be run"
        "/bin/true|padstorm: /bin/true ended without showing a game; is it padstorm?"
        "$fake/fails|padstorm: the sky fell"
        "$fake/hangs|padstorm: $fake/hangs did not say it is padstorm within 5 s, and was stopped; is it padstorm, of this package's version?"
        "$fake/no-hello|padstorm: $fake/no-hello did not say it is padstorm within 5 s, and was stopped; is it padstorm, of this package's version?"
        "$fake/long|padstorm: $fake/long wrote a line longer than 8192 characters, and was stopped; is it padstorm?"
        "$fake/protocol-2|padstorm: $fake/protocol-2 speaks pipe protocol 2, and this package 1: use a padstorm and a padstorm.el of the same version"
        "$fake/error-line|padstorm: the editor took nothing for 5 s"
        "$fake/won|padstorm: game over, score 2530. M-x padstorm starts another."
    ) case program expected
    for case in "${cases[@]}"; do
        IFS='|' read -r program expected <<<"$case"
        m_colon $e "(setq padstorm-program \"$program\")"
        mx $e padstorm
        bound=15 eventually says $e "$expected" && game_over $e &&
            ok "padstorm-program ${program##*/}: '$expected'" || fail "padstorm-program $program: $(tail -n 2 "$log/$e/messages")"
    done
    # Of the programs that wrote a frame, only the last one said
    # padstorm's first line: its frame is the one shown.
    [[ $(sort -u "$log/$e/frames") == "$(printf '\n%60s' won)" ]] && ! says $e "other words" &&
        ok "*padstorm* showed no frame of the programs that did not say they are padstorm protocol 1, and no word of standard error after an error line" ||
        fail "*padstorm* showed $(sort -u "$log/$e/frames" | tr -s ' ' | tr '\n' '|'), or standard error was shown: $(grep 'other words' "$log/$e/messages")"

    # M-x padstorm-stop while the program starts (and would start for
    # 5 s): it is stopped, saying nothing.
    m_colon $e "(setq padstorm-program \"$fake/hangs\")"
    mx $e padstorm
    starting() { [[ $(game_pid $e) != none ]] && pgrep -f "sleep 6011"; }
    eventually starting || fatal "no program starting: $(tail -n 2 "$log/$e/messages")"
    local lines
    lines=$(wc -l <"$log/$e/messages")
    mx $e padstorm-stop
    hung_gone() { ! pgrep -f "sleep 601[1-4]"; }
    bound=3 eventually game_over $e && eventually hung_gone && ok "M-x padstorm-stop ends a program that is starting" ||
        fail "M-x padstorm-stop while starting: pid $(game_pid $e), $(pgrep -af "sleep 6011")"
    m_colon $e '(message "e2e: stopped")'
    eventually says $e "e2e: stopped" || fail "Emacs did not say what it was told to"
    tail -n +$((lines + 1)) "$log/$e/messages" >"$log/said.stop"
    ! grep -q 'padstorm: ' "$log/said.stop" && ok "and says nothing" || fail "M-x padstorm-stop while starting said: $(tr '\n' '|' <"$log/said.stop")"
    eventually hung_gone && ok "and the ones that hung, or were stopped, are gone" ||
        fail "a program that hung, or was stopped, is still running: $(pgrep -af "sleep 601[1-4]")"

    # The package in the clone finds the clone's build, also when a padstorm
    # is on PATH.
    if [[ $build == "$(cd "$package/../.." && pwd)/build/native" ]]; then
        printf '#!/bin/sh\nexit 0\n' >"$fake/path/padstorm"
        chmod +x "$fake/path/padstorm"
        out=$(PATH=$fake/path:/usr/bin:/bin emacs -Q --batch -L "$package" -l padstorm --eval '(princ (padstorm--program))' 2>&1)
        [[ $out == "$bin/padstorm" ]] && ok "the package finds the clone's build before a padstorm on PATH" ||
            fail "the program found: '$out'"
    else
        echo "     (SKIPPED the clone's build found: $build is not the clone's build/native)"
    fi
    keys $e C-x C-c
}
run programs_that_are_not_the_game "no program, programs that are not the game, and the first line, error lines and over words of the protocol"

# ---------------------------------------------------------------------------
# evil-mode, as Debian's elpa-evil gives it to a user whose init file turns
# it on: the game's buffer comes up in evil's Emacs state, where the arrow
# keys and q are the game's (in its normal state Left moves point and q
# records a macro). A state the user chose for padstorm-mode is kept,
# whichever of evil and the package loads first.
with_evil() {
    local e=six
    if [[ $(emacs -q --batch --eval '(princ (if (locate-library "evil") "yes" "no"))' 2>/dev/null) != yes ]]; then
        echo "     (SKIPPED evil-mode: evil is not installed; ./test installs elpa-evil)"
        return 0
    fi
    local cases=(
        "evil loaded first|(require 'evil) (require 'padstorm)|emacs"
        "the package loaded first|(require 'padstorm) (require 'evil)|emacs"
        "the user's state, set once evil loaded|(require 'evil) (evil-set-initial-state 'padstorm-mode 'motion) (require 'padstorm)|motion"
        "the user's state, set before either loaded|(with-eval-after-load 'evil (evil-set-initial-state 'padstorm-mode 'normal)) (require 'padstorm) (require 'evil)|normal"
    ) case what forms expected out
    for case in "${cases[@]}"; do
        IFS='|' read -r what forms expected <<<"$case"
        out=$(emacs -q --batch -L "$package" --eval "(progn $forms (evil-mode 1)
          (with-current-buffer (get-buffer-create \"*padstorm*\") (padstorm-mode) (princ (evil-initial-state-for-buffer))))" 2>"$log/evil.err")
        [[ $out == "$expected" ]] && ok "evil-mode, $what: the game's buffer starts in the $expected state" ||
            fail "evil-mode, $what: the game's buffer starts in '$out', not $expected: $(grep -v '^Loading' "$log/evil.err")"
    done

    # (Its first load by an Emacs that compiles to native code would compile
    # evil, at length, and show the compiler's warnings in a window: a user
    # sees that once, this test's fresh HOME every time.)
    init='(progn (setq native-comp-deferred-compilation nil) (require (quote evil)) (evil-mode 1))' start_emacs $e --eval "(setq padstorm-program \"$bin/padstorm\")"
    mx $e padstorm
    eventually ship_at $e 9 || fatal "no game in an Emacs with evil-mode: $(tail -n 2 "$log/$e/messages")"
    keys $e Left
    eventually ship_at $e 8 && ok "evil-mode: Left moves the ship one column left" ||
        fatal "evil-mode: Left: the ship's row is '$(game_line $e 16)'; $(tmux_ capture-pane -p -t e2e:$e | tail -n 2 | tr -s ' ')"
    key_effects $e 8
    [[ $(game_pid $e) != none ]] || fatal "evil-mode: the game ended before q"
    keys $e q
    bound=5 eventually game_over $e && ok "evil-mode: q ends the game" ||
        fail "evil-mode: q: pid $(game_pid $e); $(tmux_ capture-pane -p -t e2e:$e | tail -n 2 | tr -s ' ')"
    keys $e C-x C-c
}
run with_evil "evil-mode: the game's buffer in evil's Emacs state, the keys the game's"

# ---------------------------------------------------------------------------
# A window shorter than the picture (an 80x24 terminal split with C-x 2,
# then made shorter still) shows the picture's last lines, the ship's and
# the controls, or the ship's line last when it is too short for both; the
# keys still play; a window that fits it again shows it all from its top.
# Checked on the screen itself.
short_window() {
    local e=seven
    start_emacs $e --eval "(setq padstorm-program \"$bin/padstorm\")"
    tmux_ resize-window -t e2e:$e -x 80 -y 24
    mx $e padstorm
    eventually ship_at $e 9 || fatal "no game"
    screen() { tmux_ capture-pane -p -t e2e:$e; }
    # The lines of the screen that show the ship at column $1, and the
    # controls, and the top of the picture.
    ships() { screen | LC_ALL=C.UTF-8 grep -c "^ #.\{$(($1 - 2))\}\^"; }
    controls() { screen | grep -c '^ CONTROLS: '; }
    tops() { screen | grep -c '^ #  *#  WAVE: '; }
    keys $e C-x 2
    both() { (($(ships "${1:-9}") == 2 && $(controls) == 2)); }
    eventually both && ok "80x24 split: both windows of 10 lines show the ship and the controls" ||
        fail "80x24 split: $(ships 9) ship lines, $(controls) controls lines on the screen: $(screen | cut -c1-40 | tr -s ' ' | tr '\n' '|')"
    keys $e Left
    moved() { (($(ships 8) == 2)); }
    eventually moved && ok "Left moves the ship in both windows" ||
        fail "Left in a split window: $(screen | cut -c1-40 | tr -s ' ' | tr '\n' '|')"
    # Shorter still: the ship and the controls while both fit, else the
    # ship's line last.
    local sizes=("14|2" "10|0") size rows shown
    for size in "${sizes[@]}"; do
        IFS='|' read -r rows shown <<<"$size"
        tmux_ resize-window -t e2e:$e -x 80 -y "$rows"
        small() { (($(ships 8) == 2 && $(controls) == shown)); }
        eventually small && ok "80x$rows split: both windows of $((rows / 2 - 2)) lines show the ship ($shown controls lines)" ||
            fail "80x$rows split: $(screen | cut -c1-40 | tr -s ' ' | tr '\n' '|')"
    done
    keys $e C-x 1
    tmux_ resize-window -t e2e:$e -x 80 -y 24
    whole() { (($(tops) == 1 && $(ships 8) == 1 && $(controls) == 1)); }
    eventually whole && ok "one window of 80x24 again shows the whole picture, from its top" ||
        fail "80x24, one window: $(screen | cut -c1-40 | tr -s ' ' | tr '\n' '|')"
    [[ $(game_pid $e) != none ]] || fail "the game ended meanwhile"
    keys $e q
    bound=5 eventually game_over $e || fail "q did not end the game"
    # The game over, its last frame kept: split, the windows still show
    # the ship.
    keys $e C-x 2
    eventually both 8 && ok "the game over, C-x 2: both windows show the last frame's ship and controls" ||
        fail "the game over, C-x 2: $(screen | cut -c1-40 | tr -s ' ' | tr '\n' '|')"
    keys $e C-x C-c
}
run short_window "a window shorter than the picture: split, resized"

[[ ! -s $log/failed ]]
