#!/usr/bin/env bash
# End-to-end tests of padstorm in Debian's real Neovim, each Neovim in a
# tmux window of a tmux server of the test's own. Keys are typed with tmux;
# the game's buffer is read back through Neovim's RPC socket with the
# probe; every frame is checked against padstorm-replay.
#
#   tests/neovim/e2e.sh BUILD_DIR        (BUILD_DIR: build/native)
#
# Exits 77 with a SKIPPED line when nvim or tmux is missing. Every wait
# polls for what it waits for, with a generous bound. Logs go to
# BUILD_DIR/neovim-e2e/.
set -euo pipefail

build=$(cd "${1:?usage: e2e.sh BUILD_DIR}" && pwd)
bin=$build/bin
for tool in nvim tmux; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIPPED: the Neovim tests need $tool, which is not installed (./test installs it)"
        exit 77
    fi
done
for exe in padstorm padstorm-replay nvim-probe; do
    [[ -x $bin/$exe ]] || { echo "e2e: $bin/$exe is missing: build first" >&2; exit 1; }
done

log=$build/neovim-e2e
rm -rf "$log"
mkdir -p "$log"
# Sockets need short paths: a private folder of the test's own.
tmp=$(mktemp -d /tmp/padstorm-e2e.XXXXXX)
chmod 700 "$tmp"

# Neovim and padstorm see only this test's folders: no config, no state,
# and none of the user's own Neovims.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run TMPDIR=$tmp/tmp
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
unset NVIM NVIM_LISTEN_ADDRESS TMUX

. "$(dirname "$0")/../lib.sh"
ps_pid=
garbage_pid=

tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }

cleanup() {
    if [[ -n $ps_pid ]]; then kill "$ps_pid" 2>/dev/null || true; fi
    if [[ -n $garbage_pid ]]; then kill "$garbage_pid" 2>/dev/null || true; fi
    tmux_ kill-server 2>/dev/null || true
    # Neovims that tmux has just ended may still be writing their caches.
    local i
    for ((i = 0; i < 50; i++)); do
        rm -rf "$tmp" 2>/dev/null && break
        sleep 0.1
    done
    if ((failures)); then
        echo "e2e: $failures failure(s); logs in $log"
    else
        echo "e2e: all passed"
    fi
}
trap cleanup EXIT


probe() { "$bin/nvim-probe" "$@"; }
lua() {
    local sock=$1
    shift
    probe lua "$sock" "$@"
}

# The game's buffer (the one with b:padstorm_channel) in the Neovim at $1.
find_game='for _, b in ipairs(vim.api.nvim_list_bufs()) do
  if pcall(vim.api.nvim_buf_get_var, b, "padstorm_channel") then return b end
end'
game_lines() { lua "$1" "local b = (function() $find_game end)()
  if b then return vim.api.nvim_buf_get_lines(b, 0, -1, true) end
  error('no game buffer')"; }
has_game() { [[ $(lua "$1" "return (function() $find_game end)() or 0") != 0 ]]; }
# Line $2 (0 to 19) of the game's buffer.
game_line() { game_lines "$1" | sed -n "$(($2 + 1))p"; }
ship_at() { [[ $(game_line "$1" 15) == " #$(printf "%$(($2 - 2))s" '')^"* ]]; }
buffer_is() { game_lines "$1" >"$log/now" && cmp -s "$log/now" "$2"; }

# Before padstorm comes, the test asks Neovim to keep a copy of the game's
# buffer after every request that changed it: the frames as Neovim had them.
keep_frames='_G.e2e_frames = {}
vim.api.nvim_create_autocmd("BufFilePost", {pattern = "padstorm", callback = function(a)
  local b, last = a.buf, -1
  vim.api.nvim_buf_attach(b, false, {on_lines = function()
    vim.schedule(function()
      if not vim.api.nvim_buf_is_valid(b) then return end
      local t = vim.api.nvim_buf_get_changedtick(b)
      if t == last then return end
      last = t
      local lines = vim.api.nvim_buf_get_lines(b, 0, -1, true)
      if #lines == 20 then table.insert(e2e_frames, table.concat(lines, "\n")) end
    end)
  end})
end})'
kept_frames() { lua "$1" 'return e2e_frames'; }

# Every frame of padstorm-replay on script $1, UTF-8, without the headers,
# a frame that repeats the one before it left out (it changes nothing in
# Neovim).
replay_frames() {
    "$bin/padstorm-replay" --utf8 "$1" | awk '
        /^@frame / { if (n) emit(); frame = ""; n = 0; next }
        /^@end / { if (n) emit(); next }
        { frame = frame $0 "\n"; n++ }
        function emit() { if (frame != last) printf "%s", frame; last = frame; n = 0 }'
}
replay_last() { "$bin/padstorm-replay" --last --utf8 "$1" | sed '1d;$d'; }

# Starts Neovim in tmux window $1, listening on $2 (none: its default
# socket), with the rest as its arguments.
start_nvim() {
    local name=$1 sock=$2
    shift 2
    local listen=()
    [[ -n $sock ]] && listen=(--listen "$sock")
    if ! tmux_ has-session 2>/dev/null; then
        tmux_ -f /dev/null new-session -d -s e2e -n "$name" -x 100 -y 40 \
            nvim --clean -n "${listen[@]}" "$@"
    else
        tmux_ new-window -d -t e2e -n "$name" nvim --clean -n "${listen[@]}" "$@"
    fi
    if [[ -n $sock ]]; then
        eventually lua "$sock" 'return 1' >/dev/null || fatal "Neovim $name did not start on $sock"
    fi
}
keys() {
    local name=$1
    shift
    tmux_ send-keys -t "e2e:$name" "$@"
}
# Types a command line: ':' TEXT Enter.
command_line() { keys "$1" ":$2" Enter; }

start_padstorm() {
    local run=$1
    shift
    "$bin/padstorm" "$@" >"$log/padstorm.$run.out" 2>"$log/padstorm.$run.err" &
    ps_pid=$!
}
running() { kill -0 "$ps_pid" 2>/dev/null; }
# Waits up to $1 seconds for padstorm to end; its exit status in $status.
wait_end() {
    local i
    for ((i = 0; i < $1 * 20; i++)); do
        running || break
        sleep 0.05
    done
    if running; then
        status=running
        return 1
    fi
    set +e
    wait "$ps_pid"
    status=$?
    set -e
    ps_pid=
    return 0
}
# No error in Neovim's messages and v:errmsg.
no_errors() {
    local messages
    messages=$(lua "$1" 'return vim.api.nvim_exec("messages", true) .. vim.v.errmsg')
    if [[ -n $messages ]]; then
        fail "$2: Neovim shows: $messages"
    else
        ok "$2: no message in Neovim"
    fi
}

# ---------------------------------------------------------------------------
echo "# the command line"
"$bin/padstorm" --help >"$log/help" && grep -q -- '--record FILE' "$log/help" && ok "--help" || fail "--help"
set +e
"$bin/padstorm" --bogus 2>"$log/bogus"
bogus=$?
"$bin/padstorm" --server 2>>"$log/bogus"
noval=$?
"$bin/padstorm" --record /nonexistent/dir/keys 2>>"$log/bogus"
norec=$?
set -e
[[ $bogus == 2 && $noval == 2 && $norec == 2 && $(wc -l <"$log/bogus") == 3 ]] &&
    ok "a bad option, a missing value, an unwritable record file: one line each, status 2" ||
    fail "bad options: statuses $bogus $noval $norec: $(cat "$log/bogus")"

# ---------------------------------------------------------------------------
echo "# run 1: a Neovim with a file of the user's open; a game played to Q"
sock=$tmp/one.sock
printf 'the user'\''s notes\nsecond line\n' >"$tmp/notes.txt"
cp "$tmp/notes.txt" "$log/notes.before"
start_nvim one "$sock" "$tmp/notes.txt"
lua "$sock" "$keep_frames" >/dev/null || fatal "cannot prepare Neovim"
start_padstorm 1 --server "$sock" --record "$log/game.1.keys"
eventually has_game "$sock" || fatal "no game buffer in Neovim: $(cat "$log/padstorm.1.err")"
eventually ship_at "$sock" 9 || fatal "no frame in the game's buffer"

printf '\n' >"$log/empty.keys"
replay_frames "$log/empty.keys" >"$log/tick1.expected"
kept_frames "$sock" | head -n 20 >"$log/first.1"
cmp -s "$log/first.1" "$log/tick1.expected" && ok "the first frame is tick 1 of padstorm-replay, line for line" ||
    { fail "the first frame differs from tick 1:"; diff "$log/tick1.expected" "$log/first.1" | head; }
[[ $(lua "$sock" 'return vim.api.nvim_buf_get_name(0)') == */padstorm || $(lua "$sock" 'return vim.fn.bufname("%")') == padstorm ]] &&
    ok "the game's buffer, named padstorm, is in the current window" ||
    fail "current buffer: $(lua "$sock" 'return vim.fn.bufname("%")')"
opts=$(lua "$sock" 'local b = vim.api.nvim_get_current_buf()
  return table.concat({vim.bo[b].buftype, tostring(vim.bo[b].swapfile), vim.bo[b].undolevels,
    tostring(vim.wo.wrap), tostring(vim.wo.number)}, " ")')
[[ $opts == "nofile false -1 false false" ]] && ok "buftype=nofile, no swap file, no undo, no wrap, no numbers" ||
    fail "options: $opts"

keys one Left Left Left
eventually ship_at "$sock" 6 && ok "three Lefts typed in Neovim move the ship three columns" ||
    fail "Left x3: the ship's row is '$(game_line "$sock" 15)'"
keys one Up
laser() { kept_frames "$sock" >"$log/laser.1" && grep -q '^ #    |' "$log/laser.1"; }
eventually laser && ok "Up fires: a laser above the ship" || fail "Up: no laser seen"

# Keys still reach Neovim: text typed into another buffer is inserted there.
command_line one split
command_line one enew
keys one i 'hello 42' Escape
typed() { [[ $(lua "$sock" 'return vim.api.nvim_get_current_line()') == "hello 42" ]]; }
eventually typed && ok "text typed in another buffer is inserted there" ||
    fail "the other buffer has '$(lua "$sock" 'return vim.api.nvim_get_current_line()')'"
command_line one 'wincmd p'
eventually has_game "$sock" && [[ $(lua "$sock" "return vim.api.nvim_get_current_buf() == (function() $find_game end)()") == true ]] ||
    fatal "cannot go back to the game's window"

# More of a game: to the right wall, a special attack, shots, back left.
keys one Right Right Right Right Right Right Right Right Right Right Right
keys one Down
sleep 1
keys one Up Left Left Up
sleep 1
keys one Left Up Down
sleep 1
running || echo "     (the game ended by itself)"
keys one q
if wait_end 5; then
    [[ $status == 0 ]] && ok "Q ends the game: padstorm exits 0" || fail "after Q: exit status $status"
else
    fatal "padstorm still runs after Q"
fi
[[ ! -s $log/padstorm.1.out ]] || fail "padstorm wrote on stdout: $(head -c 200 "$log/padstorm.1.out")"

# The game saw the same keys as the other buffer: i h e l l o space 4 2 Esc.
keys_seen=$(tr '\n' ' ' <"$log/game.1.keys" | tr -s ' ')
[[ $keys_seen == *"0x49 0x48 0x45 0x4c 0x4c 0x4f 0x20 0x34 0x32 0x1b"* ]] &&
    ok "the game saw the keys typed into the other buffer" ||
    fail "the recorded keys lack i h e l l o space 4 2 Esc: $keys_seen"

replay_last "$log/game.1.keys" >"$log/last.1.expected"
buffer_is "$sock" "$log/last.1.expected" &&
    ok "the buffer is the last frame of padstorm-replay --last on the recorded keys" ||
    { fail "the last frame differs from the replay's:"; diff "$log/last.1.expected" "$log/now" | head; }
replay_frames "$log/game.1.keys" >"$log/frames.1.expected"
kept_frames "$sock" >"$log/frames.1"
cmp -s "$log/frames.1" "$log/frames.1.expected" &&
    ok "every frame Neovim had equals the replay's, in order ($(($(wc -l <"$log/frames.1") / 20)) frames)" ||
    { fail "the frames differ from the replay's:"; diff "$log/frames.1.expected" "$log/frames.1" | head; }

# Keys after the end: the last frame stays and nothing complains.
keys one Left Up j k q Q Right
sleep 0.5
buffer_is "$sock" "$log/last.1.expected" && ok "the last frame stays" || fail "the buffer changed after the end"
no_errors "$sock" "keys typed after the end"
[[ $(lua "$sock" 'return vim.on_key()') == 0 ]] && ok "the key callback removed itself" ||
    fail "key callbacks left: $(lua "$sock" 'return vim.on_key()')"
cmp -s "$tmp/notes.txt" "$log/notes.before" &&
    [[ $(lua "$sock" 'return vim.bo[vim.fn.bufnr(...)].modified' "$tmp/notes.txt") == false ]] &&
    ok "the user's file is unchanged, on disk and in Neovim" || fail "the user's file changed"

# A second game in the same Neovim takes the finished game's buffer again.
first_channel=$(lua "$sock" 'return vim.b.padstorm_channel')
start_padstorm 1b --server "$sock"
second() { [[ $(lua "$sock" 'return vim.b.padstorm_channel') != "$first_channel" ]]; }
eventually second && eventually ship_at "$sock" 9 || fatal "no second game"
names=$(lua "$sock" 'local n = {}
  for _, b in ipairs(vim.api.nvim_list_bufs()) do
    local name = vim.fn.fnamemodify(vim.api.nvim_buf_get_name(b), ":t")
    if name:find("padstorm") then table.insert(n, name) end
  end
  return table.concat(n, " ")')
[[ $names == padstorm ]] && ok "a second game takes the first game's buffer again" || fail "buffers after a second game: $names"
keys one q
wait_end 5 && [[ $status == 0 ]] || fail "the second game did not end on q"

# ---------------------------------------------------------------------------
echo "# run 2: Neovim holds the frames while a command waits for a key; then quits"
sock=$tmp/two.sock
start_nvim two "$sock"
started_at=$(date +%s%N)
start_padstorm 2 --server "$sock" --record "$log/game.2.keys"
eventually ship_at "$sock" 9 || fatal "no frame in the second Neovim"
# After a typed f, Neovim waits for the character to find and holds the
# game's frames (and its own notifications) until it has it.
keys two f
sleep 2
running && ok "while Neovim holds its frames, padstorm waits" || fail "padstorm ended while Neovim held a frame"
# (Escape alone: an Escape followed at once by an arrow's escape sequence
# reads as Alt+arrow.)
keys two Escape
sleep 0.3
keys two Left
eventually ship_at "$sock" 8 && ok "and goes on when Neovim does" || fail "the game did not go on after Escape"
# Text the player types into the game's buffer is gone with the next frame,
# also on a line that the game does not change (the top one).
keys two g g x i zz Escape
whole_frame() {
    game_lines "$sock" >"$log/typed.2" && [[ $(wc -l <"$log/typed.2") == 20 ]] &&
        ! grep -q zz "$log/typed.2" && [[ $(head -n1 "$log/typed.2") == "$(printf '%60s' '')" ]]
}
eventually whole_frame && ok "text typed into the game's buffer is replaced by the next frame" ||
    fail "the game's buffer keeps what was typed into it: $(head -n 3 "$log/typed.2")"
keys two Escape ':qa!' Enter
quit_at=$(date +%s%N)
if wait_end 5; then
    ms=$((($(date +%s%N) - quit_at) / 1000000))
    ((ms <= 1000)) && ok "quitting Neovim ends the game in $ms ms" || fail "quitting Neovim ended the game after $ms ms"
    [[ $status == 0 ]] && ok "padstorm exits 0 when Neovim quits" || fail "exit status $status after Neovim quit"
    # The ticks missed while Neovim held the game (2 s: 40 ticks) are not
    # made up afterwards: the game played clearly fewer ticks than the time
    # it ran has periods of 50 ms.
    periods=$((($(date +%s%N) - started_at) / 50000000))
    "$bin/padstorm-replay" --quiet "$log/game.2.keys" >"$log/game.2.end"
    ticks=$(awk '{ print $2 }' "$log/game.2.end")
    grep -q 'quit=1$' "$log/game.2.end" && tail -n 1 "$log/game.2.keys" | grep -q 'close$' &&
        ok "the recording ends with close, and its replay ends as the game did" ||
        fail "the recording of a game whose Neovim quit does not end with close: $(tail -n 1 "$log/game.2.keys")"
    ((ticks <= periods - 25)) && ok "no burst of ticks after the hold: $ticks ticks in $periods periods" ||
        fail "$ticks ticks in $periods periods of 50 ms: the ticks missed in the hold were made up"
else
    fail "padstorm still runs after Neovim quit"
fi

# ---------------------------------------------------------------------------
echo "# run 3: the game's buffer wiped"
sock=$tmp/three.sock
start_nvim three "$sock"
start_padstorm 3 --server "$sock"
eventually ship_at "$sock" 9 || fatal "no frame in the third Neovim"
command_line three 'bwipeout! padstorm'
wiped_at=$(date +%s%N)
if wait_end 5; then
    ms=$((($(date +%s%N) - wiped_at) / 1000000))
    [[ $status == 0 ]] && ok "wiping the buffer ends the game in $ms ms, status 0" || fail "exit status $status after the wipe"
else
    fail "padstorm still runs after its buffer was wiped"
fi
no_errors "$sock" "after the wipe"
command_line three 'qa!'

# ---------------------------------------------------------------------------
echo "# run 4: finding a Neovim, and passing over the sockets it must not use"
# Folders as Neovim 0.7 makes them for its default sockets: $TMPDIR/nvimXXXXXX/0.
mkdir -m 700 "$TMPDIR/nvimAstale" "$TMPDIR/nvimBgarbage" "$TMPDIR/nvimCforeign"
mkdir -m 777 "$TMPDIR/nvimDopen"
chmod 777 "$TMPDIR/nvimDopen"   # whatever the umask
probe stale "$TMPDIR/nvimAstale/0" || fatal "cannot make a stale socket"
"$bin/nvim-probe" garbage "$TMPDIR/nvimBgarbage/0" 2>"$log/garbage.err" >/dev/null &
garbage_pid=$!
start_nvim open "$TMPDIR/nvimDopen/0"
lua "$TMPDIR/nvimDopen/0" "$keep_frames" >/dev/null
foreign=0
if [[ $(id -u) == 0 ]]; then
    start_nvim foreign "$TMPDIR/nvimCforeign/0"
    chown 65534 "$TMPDIR/nvimCforeign/0" && foreign=1
fi
((foreign)) || echo "     (SKIPPED the socket of another user: needs root to make one)"

start_padstorm 4
sleep 2
running && ok "padstorm waits, passing over the stale, foreign, garbage and open-folder sockets" ||
    fail "padstorm ended before any Neovim it may use was there: $(cat "$log/padstorm.4.err")"
for s in "$TMPDIR/nvimDopen/0" $( ((foreign)) && echo "$TMPDIR/nvimCforeign/0"); do
    has_game "$s" && fail "padstorm plays in the Neovim at $s" || ok "no game in the Neovim at $s"
done
grep -q -i -E 'error|crash|abort' "$log/padstorm.4.err" && fail "padstorm complains: $(cat "$log/padstorm.4.err")"

# A Neovim started after padstorm, on its default socket.
before=$(ls -d "$TMPDIR"/nvim*/ | sort)
start_nvim late ""
late_sock() {
    local d
    for d in "$TMPDIR"/nvim*/; do
        grep -qxF "$d" <<<"$before" || { [[ -S $d/0 ]] && echo "${d}0" && return 0; }
    done
    return 1
}
eventually late_sock >/dev/null || fatal "the late Neovim made no default socket"
sock=$(late_sock)
eventually has_game "$sock" && ok "a Neovim started after padstorm is found on its default socket" ||
    fail "padstorm did not find the late Neovim"
eventually ship_at "$sock" 9 || fail "no frame in the late Neovim"
keys late Q
if wait_end 5; then
    [[ $status == 0 ]] && ok "Q (capital) ends that game, status 0" || fail "exit status $status"
else
    fail "padstorm still runs after Q"
fi
[[ $(kept_frames "$TMPDIR/nvimDopen/0" | wc -l) == 0 ]] && ok "the open-folder Neovim never got a frame" ||
    fail "the Neovim in the open folder got frames"

# ---------------------------------------------------------------------------
echo "# run 5: padstorm in Neovim's own terminal"
sock=$tmp/five.sock
start_nvim five "$sock"
command_line five "terminal $bin/padstorm"
keys five i
eventually ship_at "$sock" 9 && ok "padstorm in Neovim's terminal plays in that Neovim" ||
    fatal "no game from Neovim's terminal"
layout=$(lua "$sock" "local g = (function() $find_game end)()
  return vim.bo.buftype .. ' ' .. vim.fn.bufwinid(g) .. ' ' .. vim.api.nvim_get_current_win() .. ' ' .. #vim.api.nvim_list_wins()")
read -r cur_type game_win cur_win wins <<<"$layout"
[[ $cur_type == terminal && $game_win != -1 && $game_win != "$cur_win" && $wins == 2 ]] &&
    ok "the game has a new window; the terminal stays in view and keeps the focus" || fail "windows: $layout"
keys five Left Left
eventually ship_at "$sock" 7 && ok "keys typed into the terminal move the ship" || fail "Left x2 from the terminal"
keys five q
# (Captured before grep looks at it: grep -q ends early, and a pipe whose
# writer loses its reader fails under pipefail.)
terminal_text() { lua "$sock" 'return vim.api.nvim_buf_get_lines(0, 0, -1, false)' >"$log/terminal.5"; }
exited() { terminal_text && grep -q 'Process exited 0' "$log/terminal.5"; }
eventually exited && ok "q in the terminal ends the game; padstorm exits 0" || fail "no exit 0 in the terminal"
grep -q '\^\[\[' "$log/terminal.5" && fail "the terminal echoed the arrow keys" ||
    ok "the terminal shows no echo of the keys"

# ---------------------------------------------------------------------------
echo "# run 6: what Neovim may not send"
# Sent from inside Neovim to the game's channel: a key that is not a
# string, and a message over padstorm's bound of 1 MiB.
bad_sends=(
    "key of the wrong shape|vim.rpcnotify(ch, 'padstorm_key', 42)|wrong shape"
    "message of 2 MiB|vim.rpcnotify(ch, 'padstorm_note', string.rep('x', 2 * 1024 * 1024))|larger than"
)
n=0
for case in "${bad_sends[@]}"; do
    IFS='|' read -r what code expected <<<"$case"
    n=$((n + 1))
    sock=$tmp/six$n.sock
    start_nvim "six$n" "$sock"
    start_padstorm "6.$n" --server "$sock"
    eventually ship_at "$sock" 9 || fatal "no frame in Neovim six$n"
    lua "$sock" "local ch = vim.api.nvim_buf_get_var((function() $find_game end)(), 'padstorm_channel')
      $code" >/dev/null
    if wait_end 5; then
        [[ $status == 1 ]] && grep -q "$expected" "$log/padstorm.6.$n.err" &&
            ok "a $what ends the game: status 1, '$(tail -n1 "$log/padstorm.6.$n.err")'" ||
            fail "a $what: status $status, stderr: $(cat "$log/padstorm.6.$n.err")"
    else
        fail "padstorm still runs after a $what"
    fi
    has_game "$sock" && ok "the last frame stays after a $what" || fail "the game's buffer is gone after a $what"
    command_line "six$n" 'qa!'
done

((failures == 0))
