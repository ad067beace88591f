#!/usr/bin/env bash
# End-to-end tests of padstorm in Debian's real Neovim, each Neovim in a
# tmux window of a tmux server of the test's own: the plugin's :Padstorm,
# and padstorm started from a shell or Neovim's terminal. Keys are typed
# with tmux; the game's buffer is read back through Neovim's RPC socket
# with the probe; every key is checked by its effect on the picture, and
# every frame against padstorm-replay. Every run reports, whatever an
# earlier one did.
#
#   tests/neovim/e2e.sh BUILD_DIR        (BUILD_DIR: build/native)
#   E2E_RUNS="plugin_game_recorded socket_search" tests/neovim/e2e.sh BUILD_DIR
#                                        (those runs only, by their names)
#
# Exits 77 with a SKIPPED line when nvim or tmux is missing. Every wait
# polls for what it waits for, with a generous bound. Logs go to
# BUILD_DIR/neovim-e2e/.
set -uo pipefail

build=$(cd "${1:?usage: e2e.sh BUILD_DIR}" && pwd) || exit 1
bin=$build/bin
plugin=$(cd "$(dirname "$0")/../../host/neovim" && pwd)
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
# Sockets need short paths: a private folder of the test's own. Its name
# holds no q or Q: the runs type its paths on Neovim's command line while
# games run, and a game hears every key typed in its Neovim (as the
# Windows game hears the whole desktop's). Text typed on the command line
# is kept from the game (keys_at_prompts checks that); the other runs do
# not lean on it.
while tmp=$(mktemp -d /tmp/padstorm-e2e.XXXXXX) && [[ $tmp == *[qQ]* ]]; do rmdir "$tmp"; done
[[ -d $tmp ]] || exit 1
chmod 700 "$tmp"

# Neovim and padstorm see only this test's folders: no config, no state,
# and none of the user's own Neovims.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run TMPDIR=$tmp/tmp
# Nor any padstorm plugin installed on this machine (in /usr/share/nvim/site).
export XDG_DATA_DIRS=$tmp/data-dirs
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" "$XDG_DATA_DIRS"
chmod 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
unset NVIM NVIM_LISTEN_ADDRESS TMUX

. "$(dirname "$0")/../lib.sh"
ps_pid=
garbage_pid=
e2e_runs
# Runs the function $1, titled $2, as one run; padstorm does not outlive
# it. With E2E_RUNS set (E2E_RUNS="plugin_game_recorded socket_search"),
# only the runs it names.
run() {
    [[ -z ${E2E_RUNS:-} || " $E2E_RUNS " == *" $1 "* ]] || return 0
    echo "# $1: $2"
    (
        trap stop_background EXIT
        "$1"
    )
}
# Ends the padstorm, the garbage-talking probe and the Neovims that a run
# started: a run that failed half-way leaves nothing to the next.
stop_background() {
    if [[ -n $ps_pid ]]; then kill "$ps_pid" 2>/dev/null || true; fi
    if [[ -n $garbage_pid ]]; then kill "$garbage_pid" 2>/dev/null || true; fi
    tmux_ kill-window -a -t e2e:keep 2>/dev/null || true
}

tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }

cleanup() {
    stop_background
    tmux_ kill-server 2>/dev/null || true
    # Neovims that tmux has just ended may still be writing their caches.
    local i
    for ((i = 0; i < 50; i++)); do
        rm -rf "$tmp" 2>/dev/null && break
        sleep 0.1
    done
    failures=$(wc -l <"$log/failed")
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

# The game's buffer in the Neovim at $1: that of the game :Padstorm runs
# (none until its first frame), else the one with b:padstorm_channel (a
# game from a shell), else that of the last game :Padstorm ran.
find_game='local pipe = package.loaded["padstorm.pipe"]
local game = pipe and pipe.game()
if game then return game.buf end
for _, b in ipairs(vim.api.nvim_list_bufs()) do
  if pcall(vim.api.nvim_buf_get_var, b, "padstorm_channel") then return b end
end
return pipe and pipe.buffer()'
game_lines() { lua "$1" "local b = (function() $find_game end)()
  if b then return vim.api.nvim_buf_get_lines(b, 0, -1, true) end
  error('no game buffer')"; }
has_game() { [[ $(lua "$1" "return (function() $find_game end)() or 0") != 0 ]]; }
# Line $2 (0 to 19) of the game's buffer.
game_line() { game_lines "$1" | sed -n "$(($2 + 1))p"; }
ship_at() { [[ $(game_line "$1" 15) == " #$(printf "%$(($2 - 2))s" '')^"* ]]; }
buffer_is() { game_lines "$1" >"$log/now" && cmp -s "$log/now" "$2"; }

# The column of the ship in the game's buffer.
ship_column() { game_line "$1" 15 | awk '{ print index($0, "^") - 1 }'; }
# The name of the current buffer of the Neovim at $1.
current_name() { lua "$1" 'return vim.api.nvim_buf_get_name(0)'; }
# The game's buffer is the current buffer of the Neovim at $1.
on_game() { [[ $(lua "$1" "return vim.api.nvim_get_current_buf() == (function() $find_game end)()") == true ]]; }
# What tmux window $1 shows.
screen_of() { tmux_ capture-pane -p -t "e2e:$1"; }
# Text $2 on the screen of tmux window $1: what Neovim shows.
on_screen() { screen_of "$1" | grep -qF -- "$2"; }
# The score of the game that key script $1 plays.
score_of() { "$bin/padstorm-replay" --quiet "$1" | sed -n 's/.* score=\([0-9]*\) .*/\1/p'; }
# How the Neovim of tmux window $1 (at $2) stands, for a failure's words:
# its mode, the register it records into, its buffer, its screen's last lines.
state_of() {
    lua "$2" 'return vim.api.nvim_get_mode().mode .. " @" .. vim.fn.reg_recording() .. " " .. vim.api.nvim_buf_get_name(0)'
    screen_of "$1" | tail -n 3
}
# Neovim's :messages at $1 hold the text $2 (they are left in $log/messages).
says() { lua "$1" 'return vim.api.nvim_exec("messages", true)' >"$log/messages" && grep -qF -- "$2" "$log/messages"; }

# Right, Up and Down typed in tmux window $1 (Neovim at $2, keeping its
# frames), checked by their effects (key_effects_seen), with the ship at
# column $3 and $4 special attacks used so far.
key_effects() {
    local name=$1 sock=$2
    press() { keys "$name" "$1"; }
    picture() { game_lines "$sock"; }
    frames_kept() { kept_count "$sock"; }
    frames_from() { kept_frames "$sock" $(($1 + 1)); }
    key_effects_seen "$3" "$4"
}


# Before padstorm comes, the test asks Neovim to keep a copy of the game's
# buffer after every frame: for a game from a shell, after every request
# that changed its buffer; for :Padstorm's game, at its PadstormFrame
# autocommands. The frames as Neovim had them.
keep_frames='_G.e2e_frames = {}
local function keep(b)
  local lines = vim.api.nvim_buf_get_lines(b, 0, -1, true)
  if #lines == 20 then table.insert(e2e_frames, table.concat(lines, "\n")) end
end
vim.api.nvim_create_autocmd("BufFilePost", {pattern = "padstorm://*", callback = function(a)
  local b, last = a.buf, -1
  vim.api.nvim_buf_attach(b, false, {on_lines = function()
    vim.schedule(function()
      if not vim.api.nvim_buf_is_valid(b) or vim.b[b].padstorm_channel == nil then return end
      local t = vim.api.nvim_buf_get_changedtick(b)
      if t == last then return end
      last = t
      keep(b)
    end)
  end})
end})
vim.api.nvim_create_autocmd("User", {pattern = "PadstormFrame", callback = function()
  keep(require("padstorm.pipe").game().buf)
end})'
# The frames kept in the Neovim at $1, from the $2-th on (1 unless given),
# a few hundred at a time (the probe takes no message over 1 MiB).
kept_count() { lua "$1" 'return #e2e_frames'; }
kept_frames() {
    local n i
    n=$(kept_count "$1") || return 1
    for ((i = ${2:-1}; i <= n; i += 500)); do
        lua "$1" 'local i = tonumber(...)
          return vim.list_slice(e2e_frames, i, math.min(i + 499, #e2e_frames))' "$i" || return 1
    done
}


# The first frame that the Neovim at $1 kept is tick 1 of padstorm-replay,
# line for line, and the game's buffer, padstorm://game, is the current
# one. $2 names the run's files in the logs.
first_frame_shown() {
    local sock=$1 run=$2
    printf '\n' >"$log/empty.keys"
    replay_frames "$log/empty.keys" >"$log/tick1.expected"
    kept_frames "$sock" | head -n 20 >"$log/first.$run"
    cmp -s "$log/first.$run" "$log/tick1.expected" && ok "the first frame is tick 1 of padstorm-replay, line for line" ||
        { fail "the first frame differs from tick 1:"; diff "$log/tick1.expected" "$log/first.$run" | head; }
    [[ $(current_name "$sock") == padstorm://game ]] &&
        ok "the game's buffer, named padstorm://game, is in the current window" ||
        fail "current buffer: $(current_name "$sock")"
}

# The game's buffer in the Neovim at $1 shows one of the last five frames
# of padstorm-replay on script $2: the program hears that the game's input
# closed a tick or two after Neovim last took a frame, and records close
# there.
shows_a_last_frame() {
    game_lines "$1" >"$log/now" && [[ $(wc -l <"$log/now") == 20 ]] || return 1
    replay_frames "$2" | tail -n 100 >"$log/last.frames"
    awk 'NR == FNR { want[FNR] = $0; next } { frame[FNR] = $0 }
         END { for (s = 0; s + 20 <= FNR; s += 20) { for (i = 1; i <= 20 && frame[s + i] == want[i]; i++);
               if (i > 20) exit 0 } exit 1 }' "$log/now" "$log/last.frames"
}

# Starts Neovim in tmux window $1, listening on $2 (none: its default
# socket), with the rest as its arguments, in the folder $cwd if set.
start_nvim() {
    local name=$1 sock=$2
    shift 2
    local listen=()
    [[ -n $sock ]] && listen=(--listen "$sock")
    # tmux's server ends with its last window: a window that only waits
    # keeps it up while Neovims come and go.
    if ! tmux_ has-session 2>/dev/null; then
        tmux_ -f /dev/null new-session -d -s e2e -n keep -x 100 -y 40 'exec tail -f /dev/null'
    fi
    tmux_ new-window -d -t e2e -n "$name" -c "${cwd:-$PWD}" nvim --clean -n "${listen[@]}" "$@"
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
# Waits up to $1 seconds for padstorm to end; its exit status in $status
# (which stays as it was once padstorm has been waited for).
wait_end() {
    [[ -n $ps_pid ]] || return 0
    local i
    for ((i = 0; i < $1 * 20; i++)); do
        running || break
        sleep 0.05
    done
    if running; then
        status=running
        return 1
    fi
    wait "$ps_pid"
    status=$?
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
command_line_options() {
    "$bin/padstorm" --help >"$log/help" && grep -q -- '--record FILE' "$log/help" && ok "--help" || fail "--help"
    "$bin/padstorm" --bogus 2>"$log/bogus"
    bogus=$?
    "$bin/padstorm" --server 2>>"$log/bogus"
    noval=$?
    "$bin/padstorm" --record /nonexistent/dir/keys 2>>"$log/bogus"
    norec=$?
    [[ $bogus == 2 && $noval == 2 && $norec == 2 && $(wc -l <"$log/bogus") == 3 ]] &&
        ok "a bad option, a missing value, an unwritable record file: one line each, status 2" ||
        fail "bad options: statuses $bogus $noval $norec: $(cat "$log/bogus")"

    # Options that cannot go together, and scripts that cannot be replayed:
    # status 2 with one line saying why, before any Neovim is looked for.
    printf 'left\nleft bogus\n' >"$log/bad.keys"
    # A file that is there is not replaced without --force; a FIFO (which
    # would hold the game before it starts) is never waited on.
    printf 'the user'\''s own\n' >"$tmp/kept.keys"
    mkfifo "$tmp/fifo"
    local refusals=(
        "--embed --server $tmp/x.sock|--embed and --server"
        "--record $log/r.keys --replay $log/bad.keys|--record and --replay"
        "--replay $log/bad.keys|line 2: unknown token 'bogus'"
        "--replay $tmp/none.keys|cannot open"
        "--record $tmp/kept.keys|$tmp/kept.keys' exists: --force replaces it"
        "--force|--force is for --record"
        "--replay $tmp/fifo|it is not a regular file"
        "--record $tmp/fifo --force|cannot write '$tmp/fifo': No such device or address"
    ) case args expected got
    for case in "${refusals[@]}"; do
        IFS='|' read -r args expected <<<"$case"
        # shellcheck disable=SC2086
        timeout 5 "$bin/padstorm" $args </dev/null >/dev/null 2>"$log/refused"
        got=$?
        [[ $got == 2 && $(wc -l <"$log/refused") == 1 ]] && grep -qF -- "$expected" "$log/refused" &&
            ok "$args: status 2, '$(cat "$log/refused")'" || fail "$args: status $got, '$(cat "$log/refused")'"
    done
    [[ $(cat "$tmp/kept.keys") == "the user's own" ]] && ok "the file that was there is untouched" ||
        fail "--record without --force changed the file there: $(cat "$tmp/kept.keys")"
    # --embed with no Neovim on its standard input: status 1, saying so.
    timeout 10 "$bin/padstorm" --embed </dev/null >/dev/null 2>"$log/embed"
    got=$?
    [[ $got == 1 ]] && grep -q 'no Neovim answered' "$log/embed" && ok "--embed with no Neovim: status 1, '$(cat "$log/embed")'" ||
        fail "--embed with no Neovim: status $got, '$(cat "$log/embed")'"
    # ... and with an old Neovim there (API level 6: 0.4): status 1, saying that.
    printf '\x94\x01\x00\xc0\x92\x01\x81\xa7version\x81\xa9api_level\x06' |
        timeout 10 "$bin/padstorm" --embed >/dev/null 2>"$log/embed"
    got=$?
    [[ $got == 1 ]] && grep -q 'is not a Neovim 0.7 or newer: its API level is 6' "$log/embed" &&
        ok "--embed with an old Neovim: status 1, '$(cat "$log/embed")'" ||
        fail "--embed with an old Neovim: status $got, '$(cat "$log/embed")'"
}
run command_line_options "the command line"

# ---------------------------------------------------------------------------
socket_game_played_to_q() {
    sock=$tmp/one.sock
    printf 'the user'\''s notes\nsecond line\n' >"$tmp/notes.txt"
    cp "$tmp/notes.txt" "$log/notes.before"
    start_nvim one "$sock" "$tmp/notes.txt"
    lua "$sock" "$keep_frames" >/dev/null || fatal "cannot prepare Neovim"
    start_padstorm 1 --server "$sock" --record "$log/game.1.keys"
    eventually has_game "$sock" || fatal "no game buffer in Neovim: $(cat "$log/padstorm.1.err")"
    eventually ship_at "$sock" 9 || fatal "no frame in the game's buffer"

    first_frame_shown "$sock" 1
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
    key_effects one "$sock" 6 0

    # Keys still reach Neovim: text typed into another buffer is inserted there.
    command_line one split
    command_line one enew
    keys one i 'hello 42' Escape
    typed() { [[ $(lua "$sock" 'return vim.api.nvim_get_current_line()') == "hello 42" ]]; }
    eventually typed && ok "text typed in another buffer is inserted there" ||
        fail "the other buffer has '$(lua "$sock" 'return vim.api.nvim_get_current_line()')'"
    command_line one 'wincmd p'
    eventually has_game "$sock" && on_game "$sock" ||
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
    [[ ! -s $log/padstorm.1.err ]] && ok "a Neovim there at once: no word of waiting" ||
        fail "padstorm said: $(cat "$log/padstorm.1.err")"

    # The game heard the text typed into the other buffer (i h e l l o ...),
    # but its recording holds only the keys that act on the game.
    only_game_keys "$log/game.1.keys" && ok "the recording holds only the game's keys, not the text typed elsewhere" ||
        fail "the recording holds other keys: $(tr '\n' ' ' <"$log/game.1.keys")"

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
        local name = vim.api.nvim_buf_get_name(b)
        if name:find("^padstorm://") then table.insert(n, name) end
      end
      return table.concat(n, " ")')
    [[ $names == padstorm://game ]] && ok "a second game takes the first game's buffer again" || fail "buffers after a second game: $names"
    keys one q
    wait_end 5 && [[ $status == 0 ]] || fail "the second game did not end on q"
}
run socket_game_played_to_q "a Neovim with a file of the user's open; a game played to Q"

# ---------------------------------------------------------------------------
frames_held_then_neovim_quits() {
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
    # Neovim quits without a typed key: its quitting alone ends the game.
    keys two Escape
    sleep 0.3
    lua "$sock" 'vim.schedule(function() vim.cmd("qa!") end)' >/dev/null
    quit_at=$(date +%s%N)
    if wait_end 5; then
        # (How long it took is said, not judged: the machine may be busy.
        # wait_end's bound is the failure.)
        ok "quitting Neovim ends the game (in $((($(date +%s%N) - quit_at) / 1000000)) ms)"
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
        grep -q -w q "$log/game.2.keys" && fail "the game heard a q before Neovim quit: $(tr '\n' ' ' <"$log/game.2.keys")" ||
            ok "no q reached the game: Neovim's quitting ended it"
        ((ticks <= periods - 25)) && ok "no burst of ticks after the hold: $ticks ticks in $periods periods" ||
            fail "$ticks ticks in $periods periods of 50 ms: the ticks missed in the hold were made up"
    else
        fail "padstorm still runs after Neovim quit"
    fi
}
run frames_held_then_neovim_quits "Neovim holds the frames while a command waits for a key; then quits"

# ---------------------------------------------------------------------------
buffer_wiped() {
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
}
run buffer_wiped "the game's buffer wiped"

# ---------------------------------------------------------------------------
socket_search() {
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
    [[ $(grep -c 'waiting for a Neovim' "$log/padstorm.4.err") == 1 ]] && ok "no Neovim to be found: padstorm says once that it waits" ||
        fail "padstorm waiting says: $(cat "$log/padstorm.4.err")"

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
}
run socket_search "finding a Neovim, and passing over the sockets it must not use"

# ---------------------------------------------------------------------------
neovim_terminal() {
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
}
run neovim_terminal "padstorm in Neovim's own terminal"

# ---------------------------------------------------------------------------
messages_neovim_may_not_send() {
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
}
run messages_neovim_may_not_send "what Neovim may not send"

# ---------------------------------------------------------------------------
# The plugin: Neovim with host/neovim on its 'runtimepath', the game started
# with :Padstorm as a job of that Neovim.
with_plugin=(--cmd "set rtp^=$plugin")
# The running game's job in the Neovim at $1, or 0.
game_job() { lua "$1" 'return require("padstorm").job() or 0'; }
game_over() { [[ $(game_job "$1") == 0 ]]; }
# A game started with :Padstorm runs in the Neovim at $1 and shows its
# first frame.
playing() { [[ $(game_job "$1") != 0 ]] && ship_at "$1" 9; }
# The ship on line $2 of the screen of tmux window $1 at column $3: what
# Neovim shows, not only what its buffer holds.
screen_ship_at() {
    [[ $(screen_of "$1" | sed -n "$2p") == " #$(printf "%$(($3 - 2))s" '')^"* ]]
}

plugin_game_recorded() {
    sock=$tmp/seven.sock
    start_nvim seven "$sock" "${with_plugin[@]}"
    lua "$sock" "$keep_frames" >/dev/null || fatal "cannot prepare Neovim"
    command_line seven "Padstorm record $log/game.7.keys"
    eventually ship_at "$sock" 9 && ok ":Padstorm shows the game in its buffer" || fatal "no game from :Padstorm"
    first_frame_shown "$sock" 7

    local pid nvim_pid
    pid=$(lua "$sock" 'return vim.fn.jobpid(require("padstorm").job())')
    nvim_pid=$(lua "$sock" 'return vim.fn.getpid()')
    # Neovim gives an RPC job a pipe or an unnamed socket pair on its
    # standard input and output: padstorm makes no socket of its own and
    # connects to none with a name.
    local fd named=
    for fd in "/proc/$pid/fd"/*; do
        [[ $(readlink "$fd") =~ ^socket:\[([0-9]+)\]$ ]] || continue
        awk -v i="${BASH_REMATCH[1]}" '$7 == i && NF >= 8 { f = 1 } END { exit !f }' /proc/net/unix &&
            named+=" ${fd##*/}"
    done
    [[ $(awk '{ print $4 }' "/proc/$pid/stat") == "$nvim_pid" ]] &&
        [[ $(readlink "/proc/$pid/fd/0") =~ ^(pipe|socket): && $(readlink "/proc/$pid/fd/1") =~ ^(pipe|socket): ]] &&
        ok "padstorm is a child of this Neovim, talking over its standard input and output" ||
        fail "padstorm ($pid) is not a child of Neovim ($nvim_pid) on its standard fds: $(ls -l "/proc/$pid/fd" 2>&1 | tail -n +2)"
    [[ -z $named ]] && ok "and has no socket with a name" || fail "padstorm has named sockets on fds$named"

    keys seven Left Left Left
    eventually ship_at "$sock" 6 && ok "three Lefts move the ship three columns" ||
        fail "Left x3: the ship's row is '$(game_line "$sock" 15)'"
    key_effects seven "$sock" 6 0

    # :Padstorm while the game runs shows it.
    command_line seven 'split | enew'
    command_line seven Padstorm
    eventually on_game "$sock" && [[ $(lua "$sock" 'return #vim.api.nvim_list_wins()') == 2 ]] &&
        ok ":Padstorm while a game runs goes to its window, starting no other game" ||
        fail ":Padstorm while a game runs: current buffer $(current_name "$sock")"
    # The keys are the game's in its buffer only: two Lefts typed in the
    # other window do not reach it, a Right in its own window does (the
    # ship, at 7, never comes to 8 if the Lefts reached the game).
    command_line seven 'wincmd p'
    keys seven Left Left
    command_line seven 'wincmd p'
    eventually on_game "$sock" || fatal "cannot go back to the game's window"
    keys seven Right
    eventually ship_at "$sock" 8 && ok "Lefts typed in another window do not reach the game; a Right in its window does" ||
        fail "keys in another window: the ship's row is '$(game_line "$sock" 15)'"

    local first
    first=$(game_job "$sock")
    keys seven Q
    bound=3 eventually game_over "$sock" && ok "Q ends the game: its job has ended" || fatal "the game still runs after Q"
    no_errors "$sock" "a game played to Q"
    replay_last "$log/game.7.keys" >"$log/last.7.expected"
    buffer_is "$sock" "$log/last.7.expected" &&
        ok "the buffer is the last frame of padstorm-replay --last on the keys :Padstorm record wrote" ||
        fail "the last frame differs from the replay's: $(diff "$log/last.7.expected" "$log/now" | head -n 5)"
    replay_frames "$log/game.7.keys" >"$log/frames.7.expected"
    kept_frames "$sock" >"$log/frames.7"
    cmp -s "$log/frames.7" "$log/frames.7.expected" &&
        ok "every frame Neovim had equals the replay's ($(($(wc -l <"$log/frames.7") / 20)) frames)" ||
        fail "the frames differ from the replay's: $(diff "$log/frames.7.expected" "$log/frames.7" | head -n 5)"

    command_line seven Padstorm
    again() { [[ $(game_job "$sock") != 0 && $(game_job "$sock") != "$first" ]] && ship_at "$sock" 9; }
    eventually again && ok ":Padstorm after the end starts a new game" || fail "no new game after the end"
    keys seven q
    bound=3 eventually game_over "$sock" && ok "q ends it" || fail "the new game did not end on q"
    command_line seven 'qa!'
}
run plugin_game_recorded ":Padstorm, recorded, played to Q; a second :Padstorm"

plugin_replay_help_health() {
    sock=$tmp/eight.sock
    start_nvim eight "$sock" "${with_plugin[@]}"
    eventually lua "$sock" 'return 1' || fatal "no Neovim"
    local kept
    kept=$(cd "$plugin/../../tests/games" && pwd)/lose.keys
    command_line eight "Padstorm replay $kept"
    eventually ship_at "$sock" 9 || fatal "no game from :Padstorm replay"
    # Keys typed meanwhile are not the replay's: Up would fire, Down spend
    # energy, Right move the ship off the script's course.
    keys eight Right Up Down Right
    bound=60 eventually game_over "$sock" || fatal "the replay did not end"
    replay_last "$kept" >"$log/last.8.expected"
    buffer_is "$sock" "$log/last.8.expected" &&
        ok ":Padstorm replay of a kept game, keys typed meanwhile, ends in padstorm-replay --last's last frame" ||
        fail "the replay's last frame differs: $(diff "$log/last.8.expected" "$log/now" | head -n 5)"
    no_errors "$sock" "a replay"

    printf 'left\nleft bogus\n' >"$tmp/bad.keys"
    command_line eight "Padstorm replay $tmp/bad.keys"
    eventually says "$sock" "line 2: unknown token 'bogus'" && ok "a bad script: '$(grep bogus "$log/messages")' in :messages" ||
        fail "a bad script: messages are '$(cat "$log/messages")'"

    command_line eight 'help padstorm'
    helped() { [[ $(current_name "$sock") == "$plugin/doc/padstorm.txt" ]]; }
    eventually helped && ok ":help padstorm opens the plugin's help" ||
        fail ":help padstorm: $(current_name "$sock")"
    mkdir -p "$tmp/doc"
    cp "$plugin/doc/padstorm.txt" "$tmp/doc/"
    nvim --clean --headless -c "helptags $tmp/doc" -c 'qa!' >/dev/null 2>&1
    cmp -s "$tmp/doc/tags" "$plugin/doc/tags" && ok "doc/tags is up to date" ||
        fail "doc/tags differs from what :helptags makes: $(diff "$tmp/doc/tags" "$plugin/doc/tags")"

    command_line eight 'checkhealth padstorm'
    health() { lua "$sock" 'return vim.api.nvim_buf_get_lines(0, 0, -1, false)' >"$log/health.8" && grep -q 'OK: the program' "$log/health.8"; }
    eventually health && ! grep -q ERROR "$log/health.8" &&
        ok ":checkhealth padstorm: OK, '$(grep 'OK: the program' "$log/health.8" | sed 's/^ *- //')'" ||
        fail ":checkhealth padstorm: $(cat "$log/health.8")"
    command_line eight 'qa!'

    # The plugin alone (no build beside it, none on PATH), and a program
    # set to a path where there is none.
    mkdir -p "$tmp/alone"
    cp -r "$plugin/plugin" "$plugin/lua" "$plugin/doc" "$tmp/alone/"
    PATH=/usr/bin:/bin nvim --clean --headless --cmd "set rtp^=$tmp/alone" -c 'checkhealth padstorm' \
        -c "w! $log/health.alone" -c 'Padstorm' -c 'qa!' >"$log/padstorm.alone" 2>&1
    grep -q 'ERROR: the padstorm program is not found' "$log/health.alone" &&
        grep -q 'cmake --build --preset native' "$log/health.alone" &&
        ok ":checkhealth padstorm without the program: an error that says what to build or install" ||
        fail ":checkhealth padstorm without the program: $(cat "$log/health.alone")"
    grep -q 'padstorm: the padstorm program is not built or installed' "$log/padstorm.alone" &&
        ok ":Padstorm without the program says so" || fail ":Padstorm without the program: $(cat "$log/padstorm.alone")"
    # The clone's folder linked into a package folder, as packer.nvim and
    # the native packages do: the program is still the clone's build.
    local clone_build
    clone_build=$(cd "$plugin/../.." && pwd)/build/native/bin/padstorm
    if [[ -x $clone_build ]]; then
        mkdir -p "$tmp/site/pack/padstorm/start"
        ln -s "$plugin" "$tmp/site/pack/padstorm/start/padstorm"
        PATH=/usr/bin:/bin nvim --clean --headless --cmd "set packpath^=$tmp/site" -c 'checkhealth padstorm' \
            -c "w! $log/health.pack" -c 'qa!' >/dev/null 2>&1
        grep -q "OK: the program: $clone_build (from the clone's build)" "$log/health.pack" &&
            ok "linked into pack/*/start, the plugin finds the clone's build" ||
            fail "linked into pack/*/start: $(cat "$log/health.pack")"
        # The clone's build comes before a padstorm on PATH.
        mkdir -p "$tmp/path"
        printf '#!/bin/sh\nexit 0\n' >"$tmp/path/padstorm"
        chmod +x "$tmp/path/padstorm"
        PATH=$tmp/path:/usr/bin:/bin nvim --clean --headless --cmd "set rtp^=$plugin" \
            -c "lua io.stdout:write((require('padstorm').program()))" -c 'qa!' >"$log/program.path" 2>&1
        [[ $(cat "$log/program.path") == "$clone_build" ]] && ok "the clone's build comes before a padstorm on PATH" ||
            fail "with a padstorm on PATH the program is '$(cat "$log/program.path")'"
    else
        echo "     (SKIPPED the plugin linked into pack/*/start: no build/native in the clone)"
    fi
    nvim --clean --headless --cmd "set rtp^=$plugin" --cmd 'let g:padstorm_program = "/nonexistent/padstorm"' \
        -c 'checkhealth padstorm' -c "w! $log/health.set" -c 'qa!' >/dev/null 2>&1
    grep -q 'g:padstorm_program is "/nonexistent/padstorm"' "$log/health.set" &&
        ok ":checkhealth padstorm with g:padstorm_program set wrong names it" ||
        fail ":checkhealth padstorm with a wrong g:padstorm_program: $(cat "$log/health.set")"

    # Programs that are not this plugin's padstorm: what :checkhealth says.
    printf '#!/bin/sh\necho "padstorm 0.0.1"\n' >"$tmp/older"
    printf '#!/bin/sh\necho "padstorm 1.0.0"\nexit 3\n' >"$tmp/failing"
    printf '#!/bin/sh\nsleep 600\n' >"$tmp/silent"
    chmod +x "$tmp/older" "$tmp/failing" "$tmp/silent"
    local programs=(
        "older|WARNING: the program: $tmp/older (from g:padstorm_program) is padstorm 0.0.1, and this plugin is"
        "failing|ERROR: the program: $tmp/failing (from g:padstorm_program) fails: --version ended with status 3"
        "silent|ERROR: the program: $tmp/silent (from g:padstorm_program) did not answer --version within 3 s"
    ) program expected
    for program in "${programs[@]}"; do
        IFS='|' read -r program expected <<<"$program"
        timeout 30 nvim --clean --headless --cmd "set rtp^=$plugin" --cmd "let g:padstorm_program = '$tmp/$program'" \
            -c 'checkhealth padstorm' -c "w! $log/health.$program" -c 'qa!' >/dev/null 2>&1
        grep -qF -- "$expected" "$log/health.$program" && ! grep -q 'OK: the program' "$log/health.$program" &&
            ok ":checkhealth padstorm, a program that is $program: '$(grep -oE '(WARNING|ERROR): .*' "$log/health.$program")'" ||
            fail ":checkhealth padstorm, a program that is $program: $(cat "$log/health.$program")"
    done
}
run plugin_replay_help_health ":Padstorm replay, :help, :checkhealth"

buffer_name_command_line_two_games() {
    sock=$tmp/nine.sock
    mkdir -p "$tmp/clones/padstorm/game"
    cwd=$tmp/clones start_nvim nine "$sock" "${with_plugin[@]}"
    lua "$sock" "$keep_frames" >/dev/null || fatal "cannot prepare Neovim"
    command_line nine Padstorm
    eventually ship_at "$sock" 9 || fatal "no game from :Padstorm"
    shown=$(lua "$sock" 'return vim.api.nvim_buf_get_name(0) .. " " .. vim.bo.filetype .. "|" .. vim.bo.buftype')
    [[ $shown == "padstorm://game |nofile" ]] && screen_ship_at nine 16 9 &&
        ok "Neovim started beside a folder named padstorm shows the game" ||
        fail "beside a folder named padstorm: current buffer '$shown', screen line 16 '$(screen_of nine | sed -n 16p)'"

    # The command line held open: the game goes on, and Neovim shows it.
    # (What is typed there is kept from the game: two Lefts reach it as the
    # game's mappings write them to its program.)
    keys nine :
    cmdline_open() { [[ $(lua "$sock" 'return vim.api.nvim_get_mode().mode') == c ]]; }
    eventually cmdline_open || fatal "the command line did not open"
    lua "$sock" 'vim.fn.chansend(require("padstorm").job(), "left\nleft\n")' >/dev/null
    eventually screen_ship_at nine 16 7 && ok "with the command line open the frames show: the ship moves on screen" ||
        fail "with the command line open the screen's ship row is '$(screen_of nine | sed -n 16p)'"
    screen_of nine >"$log/screen.9.a"
    sleep 1
    screen_of nine >"$log/screen.9.b"
    [[ $(lua "$sock" 'return vim.api.nvim_get_mode().mode') == c ]] && ! cmp -s "$log/screen.9.a" "$log/screen.9.b" &&
        ok "and the picture changes while the command line stays open" ||
        fail "the picture did not change in a second of the command line open (mode $(lua "$sock" 'return vim.api.nvim_get_mode().mode'))"
    keys nine Escape

    # A finished game's buffer, made the user's own, is left alone.
    keys nine q
    bound=3 eventually game_over "$sock" || fatal "the game did not end on q"
    command_line nine 'setlocal buftype='
    command_line nine "saveas $tmp/score.txt"
    keys nine g g 0 i 'my best' Escape
    edited() { [[ $(lua "$sock" 'return vim.fn.getline(1)') == "my best"* ]]; }
    eventually edited || fatal "cannot edit the finished game's buffer: $(screen_of nine | tail -n 3)"
    local score
    score=$(lua "$sock" "return vim.fn.bufnr('$tmp/score.txt')")
    lua "$sock" 'return vim.api.nvim_buf_get_lines(tonumber(...), 0, -1, true)' "$score" >"$log/score.before"
    cp "$tmp/score.txt" "$log/score.file"
    command_line nine Padstorm
    eventually ship_at "$sock" 9 || fatal "no second game"
    lua "$sock" 'return vim.api.nvim_buf_get_lines(tonumber(...), 0, -1, true)' "$score" >"$log/score.after"
    cmp -s "$log/score.before" "$log/score.after" && cmp -s "$log/score.file" "$tmp/score.txt" &&
        [[ $(lua "$sock" "return (function() $find_game end)() ~= $score") == true ]] &&
        ok "a buffer saved as a file and edited is untouched by the next game" ||
        fail "the user's score buffer changed: $(diff "$log/score.before" "$log/score.after" | head -n 5)"

    # Two games in one Neovim, :Padstorm's and one from the shell, which
    # takes the current window: a q there ends the shell's game only (it
    # hears every key typed in its Neovim); :Padstorm's hears the keys
    # typed in its own buffer only, and goes on.
    start_padstorm 9 --server "$sock"
    # (The shell's game's Lua is package.loaded["padstorm.game"] once it
    # has run; requiring it before would run the plugin's copy as a module.)
    shell_game() {
        [[ $(lua "$sock" 'local game = package.loaded["padstorm.game"]
          for chan in pairs(type(game) == "table" and game.games or {}) do
            if vim.api.nvim_get_chan_info(chan).id then return vim.b.padstorm_channel == chan end
          end') == true ]]
    }
    eventually shell_game || fatal "no second game in the same Neovim"
    keys nine q
    wait_end 5 && [[ $status == 0 ]] && ok "a q in the shell's game's buffer ends that game" ||
        fail "the game from the shell after q: status $status"
    local from
    from=$(kept_count "$sock")
    goes_on() { (($(kept_count "$sock") >= from + 3)) && [[ $(game_job "$sock") != 0 ]]; }
    eventually goes_on && ok "and :Padstorm's game, which did not hear it, goes on" ||
        fail ":Padstorm's game ended on a q typed in another buffer"
    command_line nine Padstorm
    eventually on_game "$sock" || fatal ":Padstorm did not go back to its game"
    keys nine q
    bound=3 eventually game_over "$sock" && ok "a q in its own buffer ends it" || fail ":Padstorm's game goes on after q"
    command_line nine 'qa!'
}
run buffer_name_command_line_two_games "a folder named padstorm; the command line open; a finished game's buffer made the user's; two games"

# ---------------------------------------------------------------------------
recordings_safe_to_keep() {
    sock=$tmp/ten.sock
    local rec=$tmp/rec
    mkdir -p "$rec"
    # (Room for two lines of messages: a longer one waits for Enter, and
    # Neovim answers nothing meanwhile.)
    cwd=$rec start_nvim ten "$sock" "${with_plugin[@]}" --cmd 'set cmdheight=3'
    lua "$sock" "$keep_frames" >/dev/null || fatal "cannot prepare Neovim"

    # A file that is there is not touched without !, and no game starts:
    # the program judges it, and its sentence is the error.
    printf 'my notes\n' >"$rec/notes.txt"
    local sentence
    sentence=$("$bin/padstorm" --pipe --record "$rec/notes.txt" </dev/null 2>&1 >/dev/null | sed 's/^padstorm: //')
    [[ -n $sentence ]] || fatal "padstorm --record of a file that is there said nothing"
    command_line ten "Padstorm record $rec/notes.txt"
    eventually says "$sock" "padstorm: $sentence (:Padstorm! record $rec/notes.txt)" && eventually game_over "$sock" &&
        [[ $(cat "$rec/notes.txt") == "my notes" ]] && ! has_game "$sock" &&
        ok ":Padstorm record of a file that is there refuses with the program's words, '$(grep -F "$sentence" "$log/messages")', and starts nothing" ||
        fail ":Padstorm record of a file that is there: '$(cat "$rec/notes.txt")', job $(game_job "$sock"), $(cat "$log/messages")"

    # Names are taken as they are written: no wildcard, no backticks, no %.
    : >"$rec/a1.keys"
    : >"$rec/a2.keys"
    local name literal=(
        'a*.keys'
        'b`touch ran`.keys'
    )
    for name in "${literal[@]}"; do
        command_line ten "Padstorm record $rec/$name"
        eventually playing "$sock" || fatal "no game from :Padstorm record $name"
        keys ten q
        bound=3 eventually game_over "$sock" || fatal "the game did not end on q: $(state_of ten "$sock")"
        [[ -f "$rec/$name" && ! -s $rec/a1.keys && ! -s $rec/a2.keys && ! -e $rec/ran ]] &&
            ok ":Padstorm record $name writes that very name" ||
            fail ":Padstorm record $name: $(ls "$rec" | tr '\n' ' ')"
    done

    # With ! it replaces the file (:Padstorm! record, as :Padstorm record!);
    # the keys typed in another window while the game plays (a secret at a
    # prompt, a command line) are not in it.
    command_line ten "Padstorm! record $rec/notes.txt"
    eventually playing "$sock" || fatal "no game from :Padstorm record!"
    keys ten Left Left
    eventually ship_at "$sock" 7 || fatal "Left did not move the ship"
    command_line ten "let g:secret = inputsecret('secret: ')"
    keys ten 'h1dden' Enter
    eventually lua "$sock" 'assert(vim.g.secret == "h1dden")' || fail "the secret did not reach its prompt"
    command_line ten 'echo 12345'
    keys ten q
    bound=3 eventually game_over "$sock" || fatal "the game did not end on q"
    only_game_keys "$rec/notes.txt" && ok ":Padstorm! record replaces the file, with only the game's keys in it" ||
        fail "the recording: $(tr '\n' ' ' <"$rec/notes.txt")"
    replay_last "$rec/notes.txt" >"$log/last.10.expected"
    buffer_is "$sock" "$log/last.10.expected" && ok "and its replay ends in the game's last frame" ||
        fail "the replay's last frame differs: $(diff "$log/last.10.expected" "$log/now" | head -n 5)"

    # Neovim quitting with :qa! ends its job with SIGTERM: the recording is
    # complete, up to the tick the game ended on.
    command_line ten "Padstorm record $rec/quit.keys"
    eventually playing "$sock" || fatal "no game to quit"
    keys ten Left Left Left
    eventually ship_at "$sock" 6 || fatal "Left did not move the ship"
    local pid
    pid=$(lua "$sock" 'return vim.fn.jobpid(require("padstorm").job())')
    command_line ten 'qa!'
    gone() { ! kill -0 "$pid" 2>/dev/null; }
    eventually gone || fatal "padstorm outlived its Neovim"
    [[ $(grep -ow left "$rec/quit.keys" | wc -l) == 3 ]] && tail -n 1 "$rec/quit.keys" | grep -q 'close$' &&
        "$bin/padstorm-replay" --quiet "$rec/quit.keys" | grep -q 'quit=1$' &&
        ok ":qa! mid-game: the recording holds the three Lefts and ends with close" ||
        fail ":qa! mid-game: the recording is '$(tr '\n' ' ' <"$rec/quit.keys")'"
}
run recordings_safe_to_keep "recordings never replace a file unasked, take names as written, hold only the game's keys, survive :qa!"

keys_at_prompts() {
    # Text typed at Neovim's prompts and on its command line is the user's
    # (a password, a command), not the game's: a q there does not end the
    # game, arrows that edit it do not move the ship, and the recording
    # holds none of it. Every prompt is opened in the game's own window,
    # where the game hears every other key.
    sock=$tmp/prompts.sock
    start_nvim prompts "$sock" "${with_plugin[@]}"
    command_line prompts "Padstorm record $log/game.prompts.keys"
    eventually playing "$sock" || fatal "no game from :Padstorm record"
    # Two more frames after the buffer's change count $1, or the game's end:
    # a q that reached the game ends it at its next tick, before a second
    # frame.
    buffer_tick() { lua "$sock" "return vim.api.nvim_buf_get_changedtick((function() $find_game end)())"; }
    two_frames_after() { (($(buffer_tick) >= $1 + 2)) || game_over "$sock"; }
    still_playing() { [[ $(game_job "$sock") == [1-9]* ]]; }
    # Each row: the command line that opens the prompt | the keys typed at
    # it (tmux's names) | Lua that is true once the prompt has its answer.
    # (confirm() gets its q alone: Neovim's confirm() takes a key typed
    # right after an arrow as part of it.)
    local prompts=(
        "let g:pw = inputsecret('password: ')|q Left p Enter|vim.g.pw == 'pq'"
        "let g:name = input('name: ')|Left q Right Q Enter|vim.g.name == 'qQ'"
        "let g:ch = confirm('Go on? ', \"&Quit\\n&Stay\")|q|vim.g.ch == 1"
        "let g:keys = getchar() . getchar()|Left q|vim.g.keys == '\\128kl113'"
        "let g:pick = inputlist(['Pick:', '1. one', '2. two'])|q|vim.g.pick == 0"
    ) row command typed answered tick
    for row in "${prompts[@]}"; do
        IFS='|' read -r command typed answered <<<"$row"
        command_line prompts "$command"
        # shellcheck disable=SC2086
        keys prompts $typed
        eventually lua "$sock" "assert($answered)" || fail "$command: the prompt did not get '$typed': $(screen_of prompts | tail -n 3)"
        tick=$(buffer_tick)
        eventually two_frames_after "$tick"
        still_playing || fatal "$command: '$typed' typed at the prompt ended the game"
        ok "$command: '$typed' answers the prompt, and the game goes on"
    done
    # The command line itself: a q in a command, arrows that edit it.
    keys prompts ":let g:line = 'q'" Left Right Enter
    eventually lua "$sock" "assert(vim.g.line == 'q')" || fail "the command line did not run"
    tick=$(buffer_tick)
    eventually two_frames_after "$tick"
    still_playing || fatal "a q typed on the command line ended the game"
    keys prompts Left
    eventually ship_at "$sock" 8 && ok "after the prompts the game still hears Left: the ship moves" ||
        fatal "Left after the prompts: the ship's row is '$(game_line "$sock" 15)'"
    # :Padstorm stop, typed: no q of its own reaches the game either.
    command_line prompts 'Padstorm stop'
    bound=5 eventually game_over "$sock" || fatal "the game did not stop on :Padstorm stop"
    local rec=$log/game.prompts.keys
    [[ $(grep -ow left "$rec" | wc -l) == 1 ]] && ! grep -qwE 'q|right' "$rec" &&
        ok "the recording holds the one Left typed for the game, none of the keys typed at the prompts" ||
        fail "the recording holds keys typed at the prompts: $(tr '\n' ' ' <"$rec")"
    # (:Padstorm stop ends the game at its next tick, which the recording
    # holds: it replays to the frame Neovim shows.)
    replay_last "$rec" >"$log/last.prompts.expected"
    buffer_is "$sock" "$log/last.prompts.expected" && ! grep -qw close "$rec" &&
        ok "it replays to the frame Neovim shows" ||
        fail "the replay's last frame differs: $(diff "$log/last.prompts.expected" "$log/now" | head -n 5)"
    local score
    score=$(score_of "$rec")
    eventually on_screen prompts "padstorm: the game was stopped, score $score." &&
        ok ":Padstorm stop: Neovim says 'padstorm: the game was stopped, score $score.'" ||
        fail ":Padstorm stop: the screen's last line: '$(screen_of prompts | tail -n 1)'"
    command_line prompts 'qa!'
}
run keys_at_prompts "text typed at prompts and on the command line stays out of the game and its recording"

signals_and_failed_writes() {
    # SIGTERM and SIGHUP end a game from the shell as Neovim quitting does:
    # status 0, the recording complete, its replay ending in the last frame
    # that Neovim shows.
    local n=0 signal
    for signal in TERM HUP; do
        n=$((n + 1))
        sock=$tmp/eleven$n.sock
        start_nvim "eleven$n" "$sock"
        start_padstorm "11.$n" --server "$sock" --record "$log/game.11.$n.keys"
        eventually ship_at "$sock" 9 || fatal "no game in Neovim eleven$n"
        keys "eleven$n" Right Up
        eventually ship_at "$sock" 10 || fatal "Right did not move the ship"
        kill -s "$signal" "$ps_pid"
        if wait_end 5; then
            # (The frame of the tick marked close was refused: Neovim shows
            # the one before.)
            sed '$d' "$log/game.11.$n.keys" >"$log/shown.11.keys"
            replay_last "$log/shown.11.keys" >"$log/last.11.expected"
            [[ $status == 0 ]] && [[ $(tail -n 1 "$log/game.11.$n.keys") == close ]] &&
                buffer_is "$sock" "$log/last.11.expected" &&
                ok "SIG$signal: status 0, the recording ends with close and replays to the frame shown" ||
                fail "SIG$signal: status $status, recording '$(tr '\n' ' ' <"$log/game.11.$n.keys")', $(diff "$log/last.11.expected" "$log/now" | head -n 3)"
        else
            fail "padstorm still runs after SIG$signal"
        fi
        command_line "eleven$n" 'qa!'
    done

    # A recording that cannot be written ends the game at once, saying why.
    sock=$tmp/eleven3.sock
    start_nvim eleven3 "$sock"
    start_padstorm 11.3 --server "$sock" --record /dev/full --force
    eventually ship_at "$sock" 9 || fatal "no game in Neovim eleven3"
    keys eleven3 Left Right
    if wait_end 5; then
        [[ $status == 1 ]] && grep -q "cannot write the recording '/dev/full': No space left on device" "$log/padstorm.11.3.err" &&
            ok "a recording that cannot be written ends the game at once: '$(cat "$log/padstorm.11.3.err")'" ||
            fail "a failed recording: status $status, '$(cat "$log/padstorm.11.3.err")'"
    else
        fail "the game goes on while its recording cannot be written"
    fi
    command_line eleven3 'qa!'
}
run signals_and_failed_writes "signals end the game with its recording complete; a failed write ends it at once"

plugin_never_hangs() {
    sock=$tmp/twelve.sock
    local fake=$tmp/fake
    mkdir -p "$fake/build/native/bin"
    printf '#!/bin/sh\nsleep 600\n' >"$fake/hangs"
    printf '#!/bin/sh\necho "%s"\nexit 0\n' "$tmp/fake/ran" >"$fake/build/native/bin/padstorm"
    chmod +x "$fake/hangs" "$fake/build/native/bin/padstorm"
    mkfifo "$tmp/fifo12"
    # From the clone's root, with the plugin on 'runtimepath' by a relative
    # path: the program stays the clone's after :cd elsewhere.
    local clone
    clone=$(cd "$plugin/../.." && pwd)
    cwd=$clone start_nvim twelve "$sock" --cmd 'set rtp^=host/neovim' --cmd 'set cmdheight=3'
    if [[ -x $clone/build/native/bin/padstorm ]]; then
        command_line twelve "cd $fake"
        [[ $(lua "$sock" 'return require("padstorm").program()') == "$clone/build/native/bin/padstorm" ]] &&
            ok "a relative 'runtimepath' entry: after :cd the program is still the clone's build" ||
            fail "after :cd the program is $(lua "$sock" 'return require("padstorm").program()')"
    else
        echo "     (SKIPPED the relative 'runtimepath' entry: no build/native in the clone)"
    fi

    # A FIFO is refused before anything starts, for a replay and a record,
    # by the program, in its words.
    local sub sentence option force
    for sub in 'replay|--replay|' 'record!|--record|--force'; do
        IFS='|' read -r sub option force <<<"$sub"
        # shellcheck disable=SC2086
        sentence=$(timeout 5 "$bin/padstorm" --pipe "$option" "$tmp/fifo12" $force </dev/null 2>&1 >/dev/null | sed 's/^padstorm: //')
        [[ -n $sentence ]] || fail "padstorm $options FIFO said nothing"
        command_line twelve "Padstorm $sub $tmp/fifo12"
        eventually says "$sock" "padstorm: $sentence" && eventually game_over "$sock" &&
            ok ":Padstorm $sub FIFO refuses at once: '$sentence'" || fail ":Padstorm $sub FIFO: $(cat "$log/messages")"
    done

    # g:padstorm_program of the wrong type, or one that is not the game.
    local wrong
    for wrong in '[1, 2]' 'v:true'; do
        command_line twelve "let g:padstorm_program = $wrong"
        command_line twelve Padstorm
        eventually says "$sock" "g:padstorm_program must be a String" && [[ $(game_job "$sock") == 0 ]] &&
            ok "g:padstorm_program = $wrong: a plain error" || fail "g:padstorm_program = $wrong: $(cat "$log/messages")"
    done
    command_line twelve 'let g:padstorm_program = "/bin/true"'
    command_line twelve Padstorm
    eventually says "$sock" "/bin/true ended without showing a game" &&
        ok "a program that ends at once without a game says so" || fail "/bin/true as the program: $(cat "$log/messages")"

    # A program that shows nothing: :Padstorm says it is starting and how to
    # stop it, :Padstorm stop stops it, and left alone it is stopped.
    command_line twelve "let g:padstorm_program = '$fake/hangs'"
    command_line twelve Padstorm
    eventually lua "$sock" 'assert(require("padstorm").job())' || fatal "no job for the program"
    command_line twelve Padstorm
    eventually says "$sock" "the game is starting; :Padstorm stop stops it" &&
        ok ":Padstorm while a game starts says so, and how to stop it" || fail ":Padstorm while starting: $(cat "$log/messages")"
    command_line twelve "Padstorm stop"
    bound=3 eventually game_over "$sock" && ok ":Padstorm stop stops it" || fail ":Padstorm stop left the program running"
    command_line twelve Padstorm
    bound=15 eventually says "$sock" "$fake/hangs showed no game within 5 s, and was stopped" && game_over "$sock" &&
        ok "a program that shows no game is stopped after 5 s, saying why" || fail "a program that hangs: $(cat "$log/messages")"
    command_line twelve 'unlet g:padstorm_program'

    # q ends a replay where it is; keys typed meanwhile are not its.
    command_line twelve "Padstorm replay $clone/tests/games/win.keys"
    eventually ship_at "$sock" 9 || fatal "no replay"
    sleep 0.5
    keys twelve q
    bound=3 eventually game_over "$sock" && ok "q in the game's buffer ends a replay" || fail "the replay goes on after q"

    # A script that starts with a byte-order mark (as Notepad saves it).
    printf '\xef\xbb\xbfleft left left\n*5\n' >"$tmp/bom.keys"
    # (Started through the socket: the replay, six ticks, has started when
    # it answers.)
    lua "$sock" 'vim.cmd("Padstorm replay " .. ...)' "$tmp/bom.keys" >/dev/null
    bound=5 eventually game_over "$sock" && eventually ship_at "$sock" 6 || fatal "no replay of a script with a byte-order mark: $(cat "$log/messages")"
    replay_last "$tmp/bom.keys" >"$log/last.12.expected"
    buffer_is "$sock" "$log/last.12.expected" && ok ":Padstorm replay of a script with a byte-order mark" ||
        fail "a script with a byte-order mark: $(diff "$log/last.12.expected" "$log/now" | head -n 5)"

    # From another tab page :Padstorm goes to the game's window.
    command_line twelve Padstorm
    eventually ship_at "$sock" 9 || fatal "no game"
    command_line twelve 'tabnew'
    keys twelve i 'tab text' Escape
    command_line twelve Padstorm
    eventually on_game "$sock" && [[ $(lua "$sock" 'return vim.fn.tabpagenr() .. " " .. vim.fn.tabpagenr("$") .. " " .. vim.fn.getbufline(vim.fn.tabpagebuflist(2)[1], 1)[1]') == "1 2 tab text" ]] &&
        ok ":Padstorm from another tab page goes to the game's window, and leaves that tab's buffer" ||
        fail ":Padstorm from another tab page: $(lua "$sock" 'return vim.fn.tabpagenr() .. " " .. vim.api.nvim_buf_get_name(0)')"
    keys twelve q
    bound=3 eventually game_over "$sock" || fail "the game did not end on q"
    command_line twelve 'qa!'
}
run plugin_never_hangs "the plugin never hangs: FIFOs, a program that is not the game, :Padstorm stop, q in a replay, tab pages"

plugin_hostile_programs() {
    # Programs that write what padstorm never would: :Padstorm passes over
    # what it cannot use, bounded, and Neovim stays as it was. Each row:
    # the program (sh), Lua true of the game's buffer once shown (or
    # empty: none is), what Neovim says (or empty: nothing), @ between them.
    sock=$tmp/hostile.sock
    start_nvim hostile "$sock" "${with_plugin[@]}" --cmd 'set cmdheight=3'
    local fakes=(
        "printf 'padstorm 1 1.0.0\\n'; head -c 100000 /dev/zero | tr '\\0' x; printf '\\nframe\\n1 first\\n25 out\\n0 out\\n2 a\\000b\\nend\\n'; sleep 1@lines[1] == 'first' and lines[2] == 'a\\0b' and #lines == 20 and not table.concat(lines):find('out')@"
        "printf 'padstorm 2 9.9.9\\nframe\\n1 x\\nend\\n'; sleep 5@@speaks protocol 2, and this plugin 1"
        "printf 'frame\\n1 x\\nend\\n'; sleep 5@@is not padstorm: its first line is \"frame\""
        "printf 'padstorm 1 1.0.0\\nframe\\n1 x\\nend\\nerror write the editor took nothing\\n'; exit 1@lines[1] == 'x'@padstorm: the editor took nothing"
    ) row script shown said n=0
    for row in "${fakes[@]}"; do
        IFS='@' read -r script shown said <<<"$row"
        n=$((n + 1))
        printf '#!/bin/sh\n%s\n' "$script" >"$tmp/fake$n"
        chmod +x "$tmp/fake$n"
        lua "$sock" 'vim.cmd("messages clear") vim.v.errmsg = ""' >/dev/null
        # (Started through the socket: the game has started when it answers.)
        lua "$sock" 'vim.g.padstorm_program = ... vim.cmd("Padstorm")' "$tmp/fake$n" >/dev/null
        bound=10 eventually game_over "$sock" || fatal "fake $n: the game did not end"
        if [[ -n $shown ]]; then
            lua "$sock" "local lines = vim.api.nvim_buf_get_lines((function() $find_game end)(), 0, -1, true)
              assert($shown)" >/dev/null 2>&1 && ok "fake $n: the game's buffer holds what could be used" ||
                fail "fake $n: the game's buffer: $(game_lines "$sock" | head -n 3)"
        fi
        lua "$sock" 'return vim.api.nvim_exec("messages", true) .. "\n" .. vim.v.errmsg' >"$log/messages"
        if [[ -n $said ]]; then
            grep -qF -- "$said" "$log/messages" && ! grep -q E5108 "$log/messages" &&
                ok "fake $n: Neovim says '$(grep -m1 -F -- "$said" "$log/messages")'" || fail "fake $n: messages '$(cat "$log/messages")'"
        else
            ! grep -q . "$log/messages" && ok "fake $n: Neovim says nothing" || fail "fake $n: messages '$(cat "$log/messages")'"
        fi
    done
    command_line hostile 'qa!'
}
run plugin_hostile_programs ":Padstorm's program writing what padstorm never would"

plugin_misuse_and_buffers() {
    sock=$tmp/thirteen.sock
    start_nvim thirteen "$sock" "${with_plugin[@]}" --cmd 'set cmdheight=3'
    lua "$sock" "$keep_frames" >/dev/null || fatal "cannot prepare Neovim"

    [[ $(lua "$sock" 'return table.concat(vim.fn.getcompletion("Padstorm re", "cmdline"), " ")') == "record record! replay" &&
        $(lua "$sock" 'return table.concat(vim.fn.getcompletion("Padstorm ", "cmdline"), " ")') == "record record! replay stop" ]] &&
        ok ":Padstorm completes its subcommands" ||
        fail ":Padstorm completes '$(lua "$sock" 'return table.concat(vim.fn.getcompletion("Padstorm ", "cmdline"), " ")')'"

    command_line thirteen Padstorm
    eventually playing "$sock" || fatal "no game from :Padstorm"
    command_line thirteen "Padstorm record $tmp/while.keys"
    eventually says "$sock" "a game is running: end it first (q, or :Padstorm stop)" && [[ ! -e $tmp/while.keys ]] &&
        ok ":Padstorm record while a game runs says so and writes nothing" || fail ":Padstorm record while a game runs: $(cat "$log/messages")"

    # Another buffer in the game's window hides the game's buffer: the game
    # goes on, and :Padstorm shows it again.
    command_line thirteen enew
    local from
    from=$(kept_count "$sock")
    goes_on() { (($(kept_count "$sock") >= from + 3)) && [[ $(game_job "$sock") != 0 ]]; }
    # (A Right typed in the other buffer is not the game's: the ship, at 9,
    # never comes to 11.)
    keys thirteen Right
    eventually goes_on && ok ":enew in the game's window: the game goes on, hidden" || fatal "the game ended on :enew"
    command_line thirteen Padstorm
    eventually on_game "$sock" && [[ $(current_name "$sock") == padstorm://game ]] &&
        ok ":Padstorm shows it again" || fail ":Padstorm after :enew: $(current_name "$sock")"
    keys thirteen Right Right
    eventually ship_at "$sock" 11 && ok "where the Right typed in the other buffer had not reached the game" ||
        fail "after :enew and :Padstorm, the ship's row is '$(game_line "$sock" 15)'"
    keys thirteen q
    bound=3 eventually game_over "$sock" || fatal "the game did not end on q"

    # A finished game's buffer that the user has changed in any one way is
    # theirs: the next game takes a new buffer, and leaves it as it is.
    local change changes=(
        "vim.bo.buftype = 'nowrite'|set to 'buftype' nowrite"
        "vim.api.nvim_buf_set_name(0, '$tmp/mine.txt')|renamed"
        "vim.api.nvim_buf_set_lines(0, 0, 1, true, {'my best'})|typed into"
    ) code what before
    for change in "${changes[@]}"; do
        IFS='|' read -r code what <<<"$change"
        before=$(lua "$sock" 'return vim.api.nvim_get_current_buf()')
        lua "$sock" "$code" >/dev/null
        lua "$sock" 'return vim.api.nvim_buf_get_lines(0, 0, -1, true)' >"$log/user.before"
        command_line thirteen Padstorm
        new_game() { [[ $(lua "$sock" 'return vim.api.nvim_get_current_buf()') != "$before" ]] && playing "$sock"; }
        eventually new_game || fatal "no new game after the buffer was $what"
        lua "$sock" 'return vim.api.nvim_buf_get_lines(tonumber(...), 0, -1, true)' "$before" >"$log/user.after"
        cmp -s "$log/user.before" "$log/user.after" && ok "a finished game's buffer $what is left to the user" ||
            fail "a finished game's buffer $what was taken by the next game"
        keys thirteen q
        bound=3 eventually game_over "$sock" || fatal "the game did not end on q"
    done

    # A script's close: the host is gone from that tick on, and the game
    # ends there, its last frame the one before.
    printf 'left left\nclose\nright right\n' >"$tmp/close.keys"
    printf 'left left\n' >"$tmp/before-close.keys"
    command_line thirteen "Padstorm replay $tmp/close.keys"
    eventually playing "$sock" || true
    bound=5 eventually game_over "$sock" || fatal "the replay with close did not end"
    replay_last "$tmp/before-close.keys" >"$log/last.13.expected"
    eventually buffer_is "$sock" "$log/last.13.expected" && ! says "$sock" "padstorm: the program ended" &&
        ok ":Padstorm replay of a script with close ends at close, in the frame before it" ||
        fail "a script with close: $(diff "$log/last.13.expected" "$log/now" | head -n 5) $(cat "$log/messages")"
    command_line thirteen 'qa!'
}
run plugin_misuse_and_buffers ":Padstorm's completion and misuse; the game's buffer hidden; a finished game's buffer made the user's; close in a script"

plugin_game_ends() {
    # However :Padstorm's game ends, one teardown ends it: its program
    # gone, its mappings and autocommands gone, the user's 'eventignore'
    # back, the buffer (if still there) keeping a last frame, and the next
    # :Padstorm starts a game. Each row: how it ends, what is typed in the
    # game's window (kill: its program is killed), what Neovim says of it
    # (nothing when the plugin ended it itself), @ between them.
    sock=$tmp/ends.sock
    start_nvim ends "$sock" "${with_plugin[@]}" --cmd 'set eventignore=FocusGained' --cmd 'set cmdheight=3'
    local ends=(
        "its buffer wiped@bwipeout! padstorm://game@"
        "its buffer unloaded@bunload! padstorm://game@"
        "its last window closed@topleft new | wincmd p | close@"
        "its program killed@kill@padstorm: the program ended with status 137"
    ) row how typed said n=0 pid buf
    for row in "${ends[@]}"; do
        IFS='@' read -r how typed said <<<"$row"
        n=$((n + 1))
        lua "$sock" 'vim.cmd("messages clear")' >/dev/null
        command_line ends "Padstorm record $log/ends.$n.keys"
        eventually playing "$sock" || fatal "$how: no game"
        keys ends Left
        eventually ship_at "$sock" 8 || fatal "$how: Left did not move the ship"
        pid=$(lua "$sock" 'return vim.fn.jobpid(require("padstorm").job())')
        buf=$(lua "$sock" "return (function() $find_game end)()")
        if [[ $typed == kill ]]; then kill -KILL "$pid"; else command_line ends "$typed"; fi
        gone() { ! kill -0 "$pid" 2>/dev/null; }
        bound=5 eventually game_over "$sock" && eventually gone || fatal "$how: the game goes on"
        lua "$sock" 'local buf = tonumber(...)
          assert(vim.fn.exists("#padstorm_game") == 0, "autocommands left")
          assert(vim.o.eventignore == "FocusGained", "eventignore " .. vim.o.eventignore)
          assert(not vim.api.nvim_buf_is_loaded(buf) or #vim.api.nvim_buf_get_keymap(buf, "n") == 0, "mappings left")' \
            "$buf" >"$log/ends.state" 2>&1 &&
            ok "$how: the game ends, its mappings and autocommands go, 'eventignore' is the user's" ||
            fail "$how: $(cat "$log/ends.state")"
        lua "$sock" 'return vim.api.nvim_exec("messages", true)' >"$log/messages"
        if [[ -n $said ]]; then
            grep -qF -- "$said" "$log/messages" && ok "$how: Neovim says '$said'" || fail "$how: messages '$(cat "$log/messages")'"
        else
            ! grep -q padstorm "$log/messages" && ok "$how: Neovim says nothing" || fail "$how: messages '$(cat "$log/messages")'"
        fi
        if [[ $typed != kill ]]; then
            [[ $(tail -n 1 "$log/ends.$n.keys") == *close ]] &&
                ok "$how: the recording ends with close" || fail "$how: recording '$(tr '\n' ' ' <"$log/ends.$n.keys")'"
        fi
        # (A program killed outright leaves its recording without the run of
        # ticks it was counting: its replay stops short of what was shown,
        # and only the picture's shape is checked.)
        if [[ $(lua "$sock" 'return vim.api.nvim_buf_is_loaded(tonumber(...))' "$buf") == true ]]; then
            if [[ $typed == kill ]]; then
                game_lines "$sock" >"$log/now" && [[ $(wc -l <"$log/now") == 20 ]] && grep -q '\^' "$log/now" &&
                    ok "$how: the buffer keeps a whole picture, the ship in it" ||
                    fail "$how: the buffer shows: $(sed -n 16p "$log/now")"
            else
                shows_a_last_frame "$sock" "$log/ends.$n.keys" &&
                    ok "$how: the buffer keeps one of the game's last frames" ||
                    fail "$how: the buffer shows: $(sed -n 16p "$log/now")"
            fi
        fi
        command_line ends 'only'
    done
    # One of two windows of the game closed: the game goes on.
    command_line ends Padstorm
    eventually playing "$sock" || fatal "no game"
    command_line ends 'split | close'
    local from
    from=$(lua "$sock" "return vim.api.nvim_buf_get_changedtick((function() $find_game end)())")
    goes_on() { (($(lua "$sock" "return vim.api.nvim_buf_get_changedtick((function() $find_game end)())") > from + 2)); }
    eventually goes_on && [[ $(game_job "$sock") != 0 ]] && ok "one of the game's two windows closed: the game goes on" ||
        fail "the game ended when one of its two windows closed"
    keys ends q
    bound=3 eventually game_over "$sock" || fail "the game did not end on q"
    command_line ends 'qa!'
}
run plugin_game_ends ":Padstorm's game ended by its buffer wiped or unloaded, its last window closed, its program killed"

# ---------------------------------------------------------------------------
# A game in the Neovim of tmux window $1 (at $2) started the way $3: with
# :Padstorm (plugin) or from the shell (shell); recorded into $4 if given.
start_game() {
    local name=$1 sock=$2 way=$3 record=${4:-}
    if [[ $way == plugin ]]; then
        command_line "$name" "Padstorm${record:+ record $record}"
    else
        start_padstorm "$name" --server "$sock" ${record:+--record "$record"}
    fi
}
# Whether the game started that way runs; once the one from the shell has
# ended, its exit status is in $status.
game_runs() {
    if [[ $3 == plugin ]]; then
        [[ $(game_job "$2") != 0 ]]
    else
        ! wait_end 0
    fi
}
ended() { ! game_runs "$@"; }

users_eventignore_and_autocommands() {
    # The user's own 'eventignore' and TextChanged autocommands, with the
    # game in one window and the user's file in another.
    local way user_ei='FocusGained,BufRead' n=0
    for way in plugin shell; do
        n=$((n + 1))
        local name=thirteen$n
        sock=$tmp/$name.sock
        printf 'abcdef\n' >"$tmp/mine$n.txt"
        start_nvim "$name" "$sock" "${with_plugin[@]}" --cmd "set eventignore=$user_ei"
        lua "$sock" 'vim.g.changes = 0
          vim.cmd("autocmd TextChanged * let g:changes += 1")' >/dev/null || fatal "cannot prepare Neovim"
        start_game "$name" "$sock" "$way"
        eventually ship_at "$sock" 9 || fatal "no game ($way)"
        ei_is() { [[ $(lua "$sock" 'return vim.o.eventignore') == "$1" ]]; }
        changes() { lua "$sock" 'return vim.g.changes'; }
        sleep 1
        [[ $(changes) == 0 ]] && ok "$way: a second of frames in the current window fires no TextChanged" ||
            fail "$way: the frames fired TextChanged $(changes) times in a second"

        command_line "$name" "belowright split $tmp/mine$n.txt"
        eventually ei_is "$user_ei" && ok "$way: leaving the game's buffer gives 'eventignore' back exactly" ||
            fail "$way: 'eventignore' is '$(lua "$sock" 'return vim.o.eventignore')' in the user's window"
        lua "$sock" 'vim.g.mine = 0
          vim.cmd("autocmd TextChanged <buffer> let g:mine += 1")' >/dev/null
        keys "$name" x
        mine_is() { [[ $(lua "$sock" 'return vim.g.mine') == "$1" ]]; }
        eventually mine_is 1 && game_runs "$name" "$sock" "$way" && ok "$way: the user's TextChanged fires in their buffer while the game runs" ||
            fail "$way: the user's TextChanged ran $(lua "$sock" 'return vim.g.mine') times for one x"

        command_line "$name" 'wincmd p'
        eventually on_game "$sock" ||
            fatal "$way: cannot go back to the game's window"
        keys "$name" q
        bound=5 eventually ended "$name" "$sock" "$way" || fatal "$way: the game did not end on q"
        [[ $way == plugin || $status == 0 ]] || fail "$way: status $status after q"
        ei_is "$user_ei" && ok "$way: when the game ends in its own window, 'eventignore' is the user's again" ||
            fail "$way: after the game 'eventignore' is '$(lua "$sock" 'return vim.o.eventignore')'"
        command_line "$name" 'wincmd p'
        keys "$name" x
        eventually mine_is 2 && ok "$way: and the user's TextChanged still fires after the game" ||
            fail "$way: after the game the user's TextChanged ran $(lua "$sock" 'return vim.g.mine') times for two x"
        command_line "$name" 'qa!'
    done
}
run users_eventignore_and_autocommands "the user's 'eventignore' and TextChanged autocommands, with a game in another window"

frame_refused_mid_game() {
    # A frame refused mid-game (the buffer made 'nomodifiable') ends the
    # game in Neovim's own words (from the shell: status 1); the recording
    # ends with close, and replays to the frame Neovim shows (:Padstorm's
    # game, whose program hears of it a tick or two later: to one of its
    # last frames).
    local way n=0
    for way in plugin shell; do
        n=$((n + 1))
        local name=fourteen$n
        sock=$tmp/$name.sock
        start_nvim "$name" "$sock" "${with_plugin[@]}" --cmd 'set cmdheight=4'
        start_game "$name" "$sock" "$way" "$log/game.14.$n.keys"
        eventually ship_at "$sock" 9 || fatal "no game ($way)"
        keys "$name" Left
        eventually ship_at "$sock" 8 || fatal "$way: Left did not move the ship"
        lua "$sock" "vim.bo[(function() $find_game end)()].modifiable = false" >/dev/null
        bound=5 eventually ended "$name" "$sock" "$way" || fatal "$way: the game goes on with its frames refused"
        if [[ $way == plugin ]]; then
            eventually says "$sock" "Neovim refused a frame:" && grep -q "'modifiable'" "$log/messages" &&
                ok "plugin: a refused frame ends the game, saying '$(grep 'refused a frame' "$log/messages")'" ||
                fail "plugin: a refused frame: messages '$(cat "$log/messages")'"
        else
            [[ $status == 1 ]] && grep -q "Neovim refused a frame: .*'modifiable'" "$log/padstorm.$name.err" &&
                ok "shell: a refused frame ends the game: status 1, '$(cat "$log/padstorm.$name.err")'" ||
                fail "shell: a refused frame: status $status, '$(cat "$log/padstorm.$name.err")'"
        fi
        if [[ $way == shell ]]; then
            sed '$d' "$log/game.14.$n.keys" >"$log/shown.14.keys"
            replay_last "$log/shown.14.keys" >"$log/last.14.expected"
            [[ $(tail -n 1 "$log/game.14.$n.keys") == *close ]] && buffer_is "$sock" "$log/last.14.expected" &&
                ok "$way: the recording ends with close, and replays to the frame Neovim shows" ||
                fail "$way: recording '$(tr '\n' ' ' <"$log/game.14.$n.keys")', $(diff "$log/last.14.expected" "$log/now" | head -n 3)"
        else
            [[ $(tail -n 1 "$log/game.14.$n.keys") == *close ]] && shows_a_last_frame "$sock" "$log/game.14.$n.keys" &&
                ok "$way: the recording ends with close, and Neovim shows one of its last frames" ||
                fail "$way: recording '$(tr '\n' ' ' <"$log/game.14.$n.keys")', Neovim shows: $(sed -n 16p "$log/now")"
        fi
        command_line "$name" 'qa!'
    done
}
run frame_refused_mid_game "a frame refused mid-game"

# ---------------------------------------------------------------------------

game_end_said() {
    sock=$tmp/thirteen.sock
    start_nvim thirteen "$sock" "${with_plugin[@]}"
    command_line thirteen "Padstorm record $log/game.13.keys"
    eventually ship_at "$sock" 9 || fatal "no game from :Padstorm"
    keys thirteen Left Up
    eventually ship_at "$sock" 8 || fatal "Left did not move the ship"
    keys thirteen q
    bound=3 eventually game_over "$sock" || fatal "the game did not end on q"
    local said="padstorm: game over, score $(score_of "$log/game.13.keys"). :Padstorm starts another."
    eventually on_screen thirteen "$said" && ok "q: Neovim says '$said'" ||
        fail "no end message after q; the screen's last line: '$(screen_of thirteen | tail -n 1)'"

    # A replay played to its end, and one stopped with q.
    printf 'left *3\n*20\n' >"$tmp/short.keys"
    command_line thirteen "Padstorm replay $tmp/short.keys"
    bound=10 eventually on_screen thirteen "padstorm: the recording has played, score 0." &&
        ok "a replay played to its end says so" ||
        fail "after a replay, the screen's last line: '$(screen_of thirteen | tail -n 1)'"
    printf 'left *3\n*10000\n' >"$tmp/long.keys"
    command_line thirteen "Padstorm replay $tmp/long.keys"
    eventually ship_at "$sock" 6 || fatal "no replay"
    keys thirteen q
    bound=3 eventually game_over "$sock" || fatal "the replay did not stop on q: $(state_of thirteen "$sock")"
    eventually on_screen thirteen "padstorm: the game was stopped, score 0." && ok "a replay stopped with q says so" ||
        fail "after q in a replay, the screen's last line: '$(screen_of thirteen | tail -n 1)'"

    # A game from the shell.
    start_padstorm 13 --server "$sock"
    eventually has_game "$sock" || fatal "no game from the shell"
    eventually ship_at "$sock" 9 || fatal "no frame from the shell's game"
    keys thirteen q
    wait_end 5 && [[ $status == 0 ]] || fail "the shell's game after q: status $status"
    eventually on_screen thirteen "padstorm: game over, score 0. Run padstorm again for another." &&
        ok "a game from the shell says how to play another" ||
        fail "after the shell's game, the screen's last line: '$(screen_of thirteen | tail -n 1)'"
    no_errors "$sock" "the end messages"
    command_line thirteen 'qa!'
}
run game_end_said "the game's end is said in Neovim's message area, with the score"

socket_folder_refused_with_a_working_command() {
    # Sockets in folders others can write to: refused at once, whether or
    # not a Neovim listens there, with a command that works.
    local shared=/tmp/padstorm-e2e-$$-open.sock open_sock=$tmp/open/nvim.sock
    mkdir -p "$tmp/open" && chmod 777 "$tmp/open"
    start_nvim open "$open_sock"
    local case i=0
    for case in "$shared" "$open_sock"; do
        i=$((i + 1))
        start_padstorm "14.$i" --server "$case"
        if wait_end 5; then
            [[ $status == 1 ]] && ! grep -q waiting "$log/padstorm.14.$i.err" &&
                grep -qF "padstorm: not using $case: its folder can be written to by others; use a folder of your own: nvim --listen $XDG_RUNTIME_DIR/${case##*/}, then padstorm --server $XDG_RUNTIME_DIR/${case##*/}" "$log/padstorm.14.$i.err" &&
                ok "--server $case: refused at once, naming a socket that works" ||
                fail "--server $case: status $status, said: $(cat "$log/padstorm.14.$i.err")"
        else
            fail "--server $case: still waiting: $(cat "$log/padstorm.14.$i.err")"
            # (The next case's padstorm takes ps_pid: this one goes now.)
            kill "$ps_pid" 2>/dev/null || true
        fi
    done
    # The command named, typed as it stands.
    local hint
    hint=$(sed -n 's/.*use a folder of your own: \(.*\), then padstorm --server .*/\1/p' "$log/padstorm.14.1.err")
    tmux_ new-window -d -t e2e -n hinted "$hint --clean -n"
    start_padstorm 14.3 --server "$XDG_RUNTIME_DIR/${shared##*/}"
    eventually ship_at "$XDG_RUNTIME_DIR/${shared##*/}" 9 && ok "the Neovim started with '$hint' plays the game" ||
        fail "no game in the Neovim of '$hint': $(cat "$log/padstorm.14.3.err")"
    keys hinted q
    wait_end 5 || fail "the game did not end on q"

    # A socket whose folder is not there yet: the command said makes it.
    local later=$tmp/later/mine/nvim.sock
    start_padstorm 14.4 --server "$later"
    said() { grep -q 'waiting for Neovim' "$log/padstorm.14.4.err"; }
    eventually said || fatal "padstorm did not say it waits: $(cat "$log/padstorm.14.4.err")"
    hint=$(sed -n 's/.*(start it with: \(.*\))$/\1/p' "$log/padstorm.14.4.err")
    [[ $hint == "mkdir -p -m 700 $tmp/later/mine && nvim --listen $later" ]] &&
        ok "--server in a folder not there yet: '$hint'" || fail "waiting says: $(cat "$log/padstorm.14.4.err")"
    tmux_ new-window -d -t e2e -n later "bash -c '$hint --clean -n'"
    eventually ship_at "$later" 9 && ok "and the Neovim started so plays the game" ||
        fail "no game in the Neovim of '$hint': $(cat "$log/padstorm.14.4.err")"
    keys later q
    wait_end 5 || fail "the game did not end on q"
    keys open ':qa!' Enter
    keys hinted ':qa!' Enter
    keys later ':qa!' Enter
}
run socket_folder_refused_with_a_working_command "a socket in a folder others can write to is refused at once, with a command that works"

folder_named_like_the_buffer() {
    # A folder padstorm:/game beside Neovim: the buffer takes another name,
    # and the directory browser leaves it alone.
    sock=$tmp/fifteen.sock
    mkdir -p "$tmp/beside/padstorm:/game"
    cwd=$tmp/beside start_nvim fifteen "$sock" "${with_plugin[@]}"
    command_line fifteen Padstorm
    eventually ship_at "$sock" 9 || fatal "no game beside a folder padstorm:/game"
    command_line fifteen 'new'
    command_line fifteen 'wincmd p'
    keys fifteen Left
    eventually ship_at "$sock" 8 && ok "beside a folder padstorm:/game the game plays, left and entered again" ||
        fail "the ship's row is '$(game_line "$sock" 15)'"
    local name
    name=$(lua "$sock" "return vim.api.nvim_buf_get_name((function() $find_game end)())")
    [[ $name == padstorm://game-* && ! -e $tmp/beside/$name ]] && ok "its buffer is $name, which names nothing there" ||
        fail "the game's buffer is named '$name'"
    [[ $(game_job "$sock") != 0 ]] && ok "and the game still runs" || fail "the game has ended"
    keys fifteen q
    bound=3 eventually game_over "$sock" || fail "the game did not end on q"
    no_errors "$sock" "beside a folder padstorm:/game"
    command_line fifteen 'qa!'
}
run folder_named_like_the_buffer "a folder padstorm:/game beside Neovim"

[[ ! -s $log/failed ]]
