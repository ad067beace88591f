# Shell helpers shared by the end-to-end tests, their screenshots and the
# benchmarks. Source it; it sets nothing else.

failures=0
ok() { echo "ok   - $*"; }
fail() {
    echo "FAIL - $*"
    failures=$((failures + 1))
}
# Stops the run: what follows depends on what just failed.
fatal() {
    fail "$*"
    exit 1
}

# Runs `$@` every 0.1 s until it succeeds, for up to $bound seconds of the
# clock (20 unless the caller sets bound), however long each try takes. Its
# output goes nowhere.
eventually() {
    local deadline=$((SECONDS + ${bound:-20}))
    while :; do
        "$@" >/dev/null 2>&1 && return 0
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# --- The editors' end-to-end suites (tests/neovim, tests/vim, tests/emacs) --

# Each run of a suite is a subshell of its own (a fatal failure ends only
# that run): failures are counted in the file $log/failed, and `run NAME
# TITLE` runs the function NAME as one run; with E2E_RUNS set
# (E2E_RUNS="name other"), only the runs it names. A run that stops at an
# error of the test script itself (an unset variable, say), where no check said FAIL,
# fails too, saying so: the checks after it were never made.
e2e_runs() {
    fail() {
        echo "FAIL - $*"
        echo x >>"$log/failed"
    }
    : >"$log/failed"
    run() {
        [[ -z ${E2E_RUNS:-} || " $E2E_RUNS " == *" $1 "* ]] || return 0
        echo "# $1: $2"
        local before status
        before=$(wc -l <"$log/failed")
        status=0
        ("$1"; exit 0) || status=$?
        if ((status != 0)) && (($(wc -l <"$log/failed") == before)); then
            fail "$1 stopped at an error of the test script (status $status, said above): the checks after it were not made"
        fi
    }
}

# Every frame of padstorm-replay ($bin) on script $1, UTF-8, without the
# headers, a frame that repeats the one before it left out (it changes
# nothing in an editor's buffer); and only its last frame.
replay_frames() {
    "$bin/padstorm-replay" --utf8 "$1" | awk '
        /^@frame / { if (n) emit(); frame = ""; n = 0; next }
        /^@end / { if (n) emit(); next }
        { frame = frame $0 "\n"; n++ }
        function emit() { if (frame != last) printf "%s", frame; last = frame; n = 0 }'
}
replay_last() { "$bin/padstorm-replay" --last --utf8 "$1" | sed '1d;$d'; }

# Script $1 holds only the keys that act on the game, and some of them.
only_game_keys() {
    grep -qw left "$1" && ! tr ' ' '\n' <"$1" | grep -qvE '^(left|up|right|down|q|close|\*[0-9]+|)$'
}

# The energy bar after $1 special attacks: ten marks for 100 energy, a
# dot for half a mark.
energy_bar() {
    local energy=$((100 - 25 * $1)) bar
    bar=$(head -c $((energy / 10)) /dev/zero | tr '\0' 0)
    ((energy % 10)) && bar+=.
    echo "$bar"
}

# Right, Up and Down typed into a game in an editor, checked by what they
# do to its picture, with the ship at column $1 and $2 special attacks
# used so far: Right moves the ship one column right; Up fires a laser,
# seen in the ship's column above it, spending no energy; Down spends 25
# energy (the energy bar loses two and a half of its ten marks) and shows
# the charge right above the ship. The suite reaches its editor through
# functions it defines: `press KEY` types a key into the game, `picture`
# prints the game's 20 lines now, `frames_kept` counts the frames the
# editor has shown so far, and `frames_from N` prints those after the
# first N, 20 lines each.
key_effects_seen() {
    local col=$(($1 + 1)) used=$2 from bar left
    press Right
    ship_row() { picture | sed -n 16p; }
    moved() { [[ $(ship_row) == " #$(printf "%$((col - 2))s" '')^"* ]]; }
    eventually moved && ok "Right moves the ship one column right" || fail "Right: the ship's row is '$(ship_row)'"
    # (One laser at a time: the last one, in any column, has gone first.)
    no_laser() { picture | awk 'NR >= 3 && NR <= 14 && substr($0, 3, 15) ~ /[|]/ { f = 1 } END { exit f }'; }
    eventually no_laser || fail "a laser stays in flight"
    left=$(energy_bar "$used")
    from=$(frames_kept)
    press Up
    fired() {
        frames_from "$from" >"$log/fired" &&
            awk -v c=$((col + 1)) '(NR - 1) % 20 >= 2 && (NR - 1) % 20 <= 13 && substr($0, c, 1) == "|" { f = 1 } END { exit !f }' "$log/fired"
    }
    spent_none() { ! grep 'ENERGY:' "$log/fired" | grep -qv "ENERGY: $left *\$"; }
    eventually fired && spent_none &&
        ok "Up fires a laser from the ship's column, spending no energy" || fail "Up: no laser in column $col, or energy spent"
    bar=$(energy_bar $((used + 1)))
    from=$(frames_kept)
    press Down
    charged() {
        frames_from "$from" >"$log/charge" && grep -q "ENERGY: $bar *\$" "$log/charge" &&
            awk -v c=$((col + 1)) '(NR - 1) % 20 == 14 && substr($0, c, 1) == "-" { f = 1 } END { exit !f }' "$log/charge"
    }
    eventually charged && ok "Down spends 25 energy (ENERGY: $bar) and shows the charge above the ship" ||
        fail "Down: no 'ENERGY: $bar' or no charge above column $col: $(grep ENERGY "$log/charge" | sort -u | tr -s ' ')"
}

# Nanoseconds all threads of process $1 have run (Linux's
# /proc/PID/task/*/schedstat: short wake-ups count in full).
cpu_ns() {
    local sum=0 f
    for f in /proc/"$1"/task/*/schedstat; do sum=$((sum + $(cut -d' ' -f1 "$f"))); done
    echo "$sum"
}
# Percent of one core between two cpu_ns readings $1 $2 over $3 seconds.
percent() { awk -v a="$1" -v b="$2" -v s="$3" 'BEGIN { printf "%.2f", (b - a) / (s * 1e9) * 100 }'; }

# best_ns RUNS COMMAND...: the shortest wall time of RUNS runs of COMMAND,
# in nanoseconds. Its output goes nowhere.
best_ns() {
    local runs=$1 best=0 start end i
    shift
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null
        end=$(date +%s%N)
        if ((best == 0 || end - start < best)); then best=$((end - start)); fi
    done
    echo "$best"
}

# A virtual X display of our own: Xvfb picks a free display number itself.
# Exports DISPLAY; the server's pid is in xvfb_pid, its log in DIR/xvfb.log.
start_xvfb() {
    local dir=$1 fd i
    exec {fd}>"$dir/display"
    Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    exec {fd}>&-
    for ((i = 0; i < 300; i++)); do
        [[ -s $dir/display ]] && break
        kill -0 "$xvfb_pid" 2>/dev/null || fatal "Xvfb did not start (see $dir/xvfb.log)"
        sleep 0.1
    done
    [[ -s $dir/display ]] || fatal "Xvfb gave no display number"
    export DISPLAY=:$(head -n1 "$dir/display")
}

# Removes folder $1, trying again for up to 5 s while programs that have
# just been ended (Neovims writing their caches) still write into it.
remove_folder() {
    local i
    for ((i = 0; i < 50; i++)); do
        rm -rf "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
