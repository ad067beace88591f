#!/usr/bin/env bash
# ./play web as a player meets it, in a copy of the sources of its own (the
# build is the copy's, build/web): the first run builds the page, showing
# its progress, and prints the address; a second run, with nothing
# changed, builds nothing and prints the address; a run with the page's
# C++ broken shows the compiler's own error and exits 1, serving nothing.
#
#   tests/web/play.sh SOURCE_DIR
#
# SKIPPED (status 77) when emscripten or Node is missing.
set -u
src=$(cd "${1:?usage: play.sh SOURCE_DIR}" && pwd) || exit 1
for tool in em++ node cmake ninja; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
. "$src/tests/lib.sh"

work=$(mktemp -d)
pid=
cleanup() {
    if [[ -n $pid ]]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
tar -C "$src" --exclude=./build --exclude=./.git --exclude=node_modules -cf - . | tar -C "$work" -xf - ||
    fatal "cannot copy the sources"

# Runs ./play web in the copy, its output in $work/play.$1.out; waits for
# it to print the address (then stops it) or to end (status in $status).
play_web() {
    status=
    out=$work/play.$1.out
    (cd "$work" && exec ./play web) >"$out" 2>&1 &
    pid=$!
    serving() { grep -q 'playing at http://127\.0\.0\.1:[0-9]*/' "$out"; }
    ended() { ! kill -0 "$pid" 2>/dev/null; }
    bound=600 eventually eval 'serving || ended'
    if serving; then
        kill "$pid"
        wait "$pid" 2>/dev/null
    else
        wait "$pid"
        status=$?
    fi
    pid=
}

play_web first
if grep -q 'playing at' "$work/play.first.out" && grep -q 'Linking CXX executable site/padstorm-game.js' "$work/play.first.out"; then
    ok "the first run shows the build's progress and the address"
else
    fail "the first run says: $(tail -n 20 "$work/play.first.out")"
fi
grep -qi 'gtest\|googletest' "$work/build/web/CMakeCache.txt" &&
    fail "the first run configured the tests (GoogleTest is in build/web/CMakeCache.txt)" ||
    ok "and configures no tests"

play_web second
if grep -q 'playing at' "$work/play.second.out" && grep -q 'no work to do' "$work/play.second.out" &&
    ! grep -q 'configuring' "$work/play.second.out"; then
    ok "a second run, nothing changed, builds nothing, configures nothing and prints the address"
else
    fail "the second run says: $(tail -n 20 "$work/play.second.out")"
fi

echo 'this is not C++;' >>"$work/host/web/padstorm-web.cpp"
play_web broken
if [[ $status == 1 ]] && grep -q 'padstorm-web\.cpp:[0-9]*:[0-9]*: error:' "$work/play.broken.out" &&
    ! grep -q 'playing at' "$work/play.broken.out"; then
    ok "a broken build shows the compiler's error and exits 1"
else
    fail "the broken build: status ${status:-serving}, said: $(tail -n 20 "$work/play.broken.out")"
fi
((failures == 0))
