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
