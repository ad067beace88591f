#!/usr/bin/env bash
# The replay tool from the outside: whole games against their kept ends,
# the script language, its errors and the output options.
#
#   replay_test.sh GAMES_DIR REPLAY_COMMAND...
#
# REPLAY_COMMAND may start with an emulator (wine for the Windows build).
set -u
shopt -s lastpipe  # `printf ... | run`: run in this shell, so $status is kept
games=$1
shift
replay=("$@")
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Under Wine, one wineserver for the whole run. Dozens of short runs one
# after another would otherwise each start a server as the last one shuts
# down, and a run that meets a server on its way out fails ("wine client
# error: ... Connection reset by peer") for no fault of the game.
if [[ ${replay[0]} == wine ]] && command -v wineserver >/dev/null; then
    wineserver -p
    trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fi
failures=0
passes=0

pass() { passes=$((passes + 1)); }
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run NAME [ARGS...] < input: output in $work/NAME.out/.err, status in $status
run() {
    local name=$1
    shift
    "${replay[@]}" "$@" >"$work/$name.out" 2>"$work/$name.err"
    status=$?
}

expect_out() {  # NAME TEXT: stdout is exactly TEXT (and a final newline)
    if [[ "$(cat "$work/$1.out")" == "$2" ]]; then pass; else
        fail "$1: got '$(head -c 400 "$work/$1.out")', want '$2'"
    fi
}

expect_error() {  # NAME PATTERN: status 2, empty stdout, one stderr line matching
    local lines
    lines=$(wc -l <"$work/$1.err")
    if [[ $status -eq 2 && ! -s "$work/$1.out" && $lines -eq 1 ]] && grep -qE -- "$2" "$work/$1.err"; then
        pass
    else
        fail "$1: status $status, stdout $(wc -c <"$work/$1.out") bytes, stderr: $(head -c 400 "$work/$1.err")"
    fi
}

# --- whole games against their kept last frames
for game in "$games"/*.keys; do
    name=$(basename "$game" .keys)
    run "$name-last" --last "$game"
    if cmp -s "$work/$name-last.out" "$games/$name.last"; then pass; else
        fail "$name: --last differs from $name.last"
    fi
    # The full report ends with the same last frame and end line. (Not for a
    # game of more than 100,000 ticks: a day's game is 2 GB of frames.)
    ticks=$(tail -n 1 "$games/$name.last" | cut -d ' ' -f 2)
    if ((ticks <= 100000)); then
        run "$name-all" "$game"
        tail -c "$(wc -c <"$games/$name.last")" "$work/$name-all.out" >"$work/$name-tail"
        if cmp -s "$work/$name-tail" "$games/$name.last"; then pass; else
            fail "$name: the full report does not end like --last"
        fi
    fi
    run "$name-quiet" --quiet "$game"
    expect_out "$name-quiet" "$(tail -n 1 "$games/$name.last")"
done
# What the games are, from what the program printed (the kept files could
# be wrong together with it).
grep -q 'YOU WIN!' "$work/win-last.out" && grep -q '@end .* wave=9 .*quit=1' "$work/win-last.out" && pass ||
    fail "win.keys does not play a won game"
grep -q 'YOUR SHIP ASPLODE!' "$work/lose-last.out" && grep -q 'health=0 .*quit=1' "$work/lose-last.out" && pass ||
    fail "lose.keys does not play a lost game"
tail -n 1 "$work/day-last.out" | grep -qx '@end 1730000 wave=5 .* health=100 .*quit=0' && pass ||
    fail "day.keys does not play a day in wave 5"

# --- game links: a link, whole or its fragment alone, plays the same bytes
# as its script; --link makes it for any page address
page_url=https://padstorm.example/play/index.html
for game in "$games"/*.keys; do
    name=$(basename "$game" .keys)
    run "$name-link" --link "$page_url#an-old-fragment" "$game"
    link=$(tr -d '\r' <"$work/$name-link.out")
    if [[ $status -eq 0 && $link == "$page_url#1."* && $(wc -l <"$work/$name-link.out") -eq 1 ]]; then pass; else
        fail "$name --link: status $status, $(head -c 300 "$work/$name-link.out") $(cat "$work/$name-link.err")"
    fi
    printf '%s' "$link" >"$work/$name.link"
    ticks=$(tail -n 1 "$games/$name.last" | cut -d ' ' -f 2)
    for as in url fragment; do
        arg=$link
        [[ $as == fragment ]] && arg=${link#*index.html}
        run "$name-$as-last" --last "$arg"
        cmp -s "$work/$name-$as-last.out" "$games/$name.last" && pass || fail "$name: the link ($as) plays another game"
        if ((ticks <= 100000)); then
            run "$name-$as-all" "$arg"
            cmp -s "$work/$name-$as-all.out" "$work/$name-all.out" && pass ||
                fail "$name: the link's ($as) frames are not its script's"
        fi
    done
done
# The won game is shared in a chat: its link stays short.
(($(wc -c <"$work/win.link") < 2000)) && pass || fail "the link of win.keys is $(wc -c <"$work/win.link") bytes"
# A link of a link is refused; so is --link without an address.
run link-of-link --link "$page_url" "$(cat "$work/lose.link")"
expect_error link-of-link "not of a link"
run link-no-url --link
expect_error link-no-url "--link needs"

# Links that cannot be played: one line, status 2, nothing played. Each is
# made from the lost game's link: a character changed (first, second,
# middle, last of the data), the data cut, another version, and worse.
lose_link=$(cat "$work/lose.link")
data=${lose_link#*#1.}
change() {  # TEXT POSITION: TEXT with its character at POSITION changed
    local c=${1:$2:1} to=A
    [[ $c == A ]] && to=B
    printf '%s%s%s' "${1:0:$2}" "$to" "${1:$2+1}"
}
half=$((${#data} / 8 * 4))
python_link() {  # PYTHON_BYTES: a version 1 link of those bytes, made by Python's zlib
    python3 -c "import base64, sys, zlib; sys.stdout.write('#1.' + base64.urlsafe_b64encode(zlib.compress($1, 9)).decode().rstrip('='))"
}
# Links no encoder makes, of a game that plays: "spare" has a last
# character whose bits beyond the data are not all zero (it would be
# another spelling of the same game); "4k+1" has one character more than a
# whole number of bytes needs (six bits, less than a byte).
odd_link() {
    python3 - "$1" <<'PYTHON'
import base64, sys, zlib
for n in range(1, 100):
    data = base64.urlsafe_b64encode(zlib.compress(b'left\n' * n, 9)).decode().rstrip('=')
    if sys.argv[1] == 'spare' and len(data) % 4 in (2, 3):
        alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'
        data = data[:-1] + alphabet[alphabet.index(data[-1]) | 1]
        break
    if sys.argv[1] == '4k+1' and len(data) % 4 == 0:
        data += 'A'
        break
sys.stdout.write('#1.' + data)
PYTHON
}
while IFS='|' read -r name link pattern; do
    run "bad-link-$name" --quiet "$link"
    expect_error "bad-link-$name" "$pattern"
done <<LINKS
changed-first|#1.$(change "$data" 0)|the link is broken
changed-second|#1.$(change "$data" 1)|the link is broken
changed-middle|#1.$(change "$data" $((${#data} / 2)))|the link is broken
changed-last|#1.$(change "$data" $((${#data} - 1)))|the link is broken
cut-to-half|#1.${data:0:$half}|the link is cut short
cut-to-nothing|#1.|the link is cut short
one-char-more|#1.${data}A|the link is broken
bytes-after-the-end|#1.${data}AAAA|the link is broken
padded|#1.${data}=|the link is broken
spare-bits-set|$(odd_link spare)|the link is broken
length-4k+1|$(odd_link 4k+1)|the link is broken
version-2|#2.$data|version 2, which this padstorm cannot read
version-0|#0.$data|version 0, which this padstorm cannot read
no-version|#$data|does not start with a version
no-fragment|$page_url#|the link holds no game
fragment-empty|#|the link holds no game
not-a-link|https://padstorm.example/|the link holds no game
bad-script|$(python_link "b'left\\nup fire\\n'")|line 2: .*'fire'
over-16-mb|$(python_link "b' ' * (16 << 20) + b'\\n'")|over 16 MB
LINKS

# --- frames: one per tick, 1240 bytes each, with headers counting both
printf 'right\n\n' | run two
{
    head -c 14 "$work/two.out" | grep -qx '@frame 1 1 ok' &&
        [[ $(grep -c '^@frame' "$work/two.out") -eq 2 ]] &&
        [[ $(wc -c <"$work/two.out") -eq $((14 + 1240 + 14 + 1240 + 51)) ]] &&
        tail -n 1 "$work/two.out" | grep -qx '@end 2 wave=1 score=0 health=100 energy=100 quit=0'
} && pass || fail "two ticks: $(head -c 300 "$work/two.out")"
head -c 1254 "$work/two.out" | tail -c 62 | od -c | grep -q '\\r  \\n' && pass || fail "frame lines end with CR LF"

# --- the script language
printf '' | run empty
expect_out empty '@end 0 wave=0 score=0 health=100 energy=100 quit=0'
printf '# just a comment\n\n   \t\n' | run blank --quiet
expect_out blank '@end 3 wave=1 score=0 health=100 energy=100 quit=0'
printf 'LEFT Left 25 0x25 0X25 *2\n' | run names --quiet
expect_out names '@end 2 wave=1 score=0 health=100 energy=100 quit=0'
printf 'left *3\nleft left # comment\n' | run moves --last
grep -q '^ #  ^            # ' "$work/moves.out" && pass || fail "moves: ship not at column 2"
printf '1b 20 41 ffffffff 0 7fffffff 80000000\n' | run codes --quiet
expect_out codes '@end 1 wave=1 score=0 health=100 energy=100 quit=0'
printf 'down *4\n*8\ndown\n*20\n' | run downs --quiet
expect_out downs '@end 33 wave=1 score=0 health=100 energy=50 quit=0'
printf '\n\nq\n\n\n' | run quits --quiet
expect_out quits '@end 3 wave=1 score=0 health=100 energy=100 quit=1'
printf 'q\n' | run q-first
expect_out q-first "$(printf '@frame 1 1 ok\n@end 1 wave=1 score=0 health=100 energy=100 quit=1')"
printf '\nclose\n\n' | run closed
grep -c '^@frame 2 2 refused$' "$work/closed.out" | grep -qx 1 && pass || fail "close: frame 2 not refused"
tail -n 1 "$work/closed.out" | grep -qx '@end 2 wave=1 score=0 health=100 energy=100 quit=1' && pass ||
    fail "close: $(tail -n 1 "$work/closed.out")"
printf '\nclose *5\n' | run close-repeat --quiet
expect_out close-repeat '@end 2 wave=1 score=0 health=100 energy=100 quit=1'
printf 'left\n' >"$work/file.keys"
run named --quiet "$work/file.keys"
expect_out named '@end 1 wave=1 score=0 health=100 energy=100 quit=0'
printf 'left\n' | run dash --quiet -
expect_out dash '@end 1 wave=1 score=0 health=100 energy=100 quit=0'
printf 'left\r\nright\r\n' | run crlf --quiet
expect_out crlf '@end 2 wave=1 score=0 health=100 energy=100 quit=0'
# A UTF-8 byte-order mark (Notepad's) may start a script, from a file or a
# pipe; anywhere else it is a bad token.
printf '\xef\xbb\xbfleft\r\nq\r\n' >"$work/bom.keys"
run bom-file --quiet "$work/bom.keys"
expect_out bom-file '@end 2 wave=1 score=0 health=100 energy=100 quit=1'
run bom-pipe --quiet <"$work/bom.keys"
expect_out bom-pipe '@end 2 wave=1 score=0 health=100 energy=100 quit=1'
printf 'left\n\xef\xbb\xbfq\n' | run bom-later
expect_error bom-later "line 2: unknown token '\\\\xef\\\\xbb\\\\xbfq'"

# --- *N by value: any number of digits, 1 to 10000000
printf 'left *000000001\nright *00000000000000000000003\n' | run repeat-zeros --quiet
expect_out repeat-zeros '@end 4 wave=1 score=0 health=100 energy=100 quit=0'
for bad in '*000' '*0010000001' '*000000000000000000000000000010000001' '*99999999999999999999'; do
    printf 'left %s\n' "$bad" | run "repeat$bad"
    expect_error "repeat$bad" "line 1: .*'\\*"
done

# --- output that cannot be written: one line on stderr, status 1; a reader
# that stops reading ends the replay quietly, status 0
for options in "" "--last" "--quiet"; do
    # shellcheck disable=SC2086
    "${replay[@]}" $options "$games/lose.keys" >/dev/full 2>"$work/full.err"
    status=$?
    if [[ $status -eq 1 && $(wc -l <"$work/full.err") -eq 1 ]] && grep -q 'cannot write' "$work/full.err"; then
        pass
    else
        fail "disk full ($options): status $status, stderr: $(cat "$work/full.err")"
    fi
done
# (Node opens /dev/null in place of a closed standard output before any
# program of its runs, so under Node there is no closed output to see.)
if [[ ${replay[0]} != node ]]; then
    "${replay[@]}" --quiet "$games/lose.keys" >&- 2>"$work/closed-out.err"
    status=$?
    if [[ $status -eq 1 && $(wc -l <"$work/closed-out.err") -eq 1 ]] && grep -q 'cannot write' "$work/closed-out.err"; then
        pass
    else
        fail "standard output closed: status $status, stderr: $(cat "$work/closed-out.err")"
    fi
fi
# A script from a pipe goes on playing from a temporary file, which must not
# take the place of a closed standard output: the replay says so, and
# nothing is written into the script's copy.
if [[ ${replay[0]} != node ]]; then
    printf 'left\n' | "${replay[@]}" --quiet >&- 2>"$work/closed-out-pipe.err"
    status=$?
    if [[ $status -eq 1 && $(wc -l <"$work/closed-out-pipe.err") -eq 1 ]] &&
        grep -q 'cannot write' "$work/closed-out-pipe.err"; then
        pass
    else
        fail "standard output closed, script from a pipe: status $status, stderr: $(cat "$work/closed-out-pipe.err")"
    fi
fi
for game in "$games"/*.keys; do
    "${replay[@]}" "$game" 2>"$work/pipe.err" | head -c 2000 >"$work/pipe.out"
    status=${PIPESTATUS[0]}
    if [[ $status -eq 0 && ! -s "$work/pipe.err" && $(wc -c <"$work/pipe.out") -eq 2000 ]]; then pass; else
        fail "$(basename "$game") | head: status $status, stderr: $(cat "$work/pipe.err")"
    fi
done

# --- bad scripts: one line on stderr naming line and token, status 2, no output
printf 'left\nup fire\n' | run unknown
expect_error unknown "line 2: .*'fire'"
printf 'left\n\n\n123456789\n' | run too-long
expect_error too-long "line 4: .*'123456789'"
printf '0x\n' | run bare-0x
expect_error bare-0x "line 1: .*'0x'"
for bad in '*0' '*10000001' '*' '*x' '*-1' '*1.5' '**2'; do
    printf 'left %s\n' "$bad" | run "repeat$bad"
    expect_error "repeat$bad" "line 1: .*'\\*"
done
printf '\n*3 left\n' | run not-last
expect_error not-last "line 2: .*'\\*3'"
printf '*10000000 *2\n' | run two-repeats
expect_error two-repeats "line 1: .*'\\*10000000'"
run missing "$work/no-such.keys"
expect_error missing "no-such.keys"
# A bad line at the end of a long script: nothing is played, from a file or
# from a pipe.
{
    printf 'left\n\n%.0s' {1..2000}
    printf 'up fire\n'
} >"$work/late.keys"
run late-file "$work/late.keys"
expect_error late-file "line 4001: .*'fire'"
run late-pipe <"$work/late.keys"
expect_error late-pipe "line 4001: .*'fire'"
cat "$work/late.keys" | run late-pipe-cat
expect_error late-pipe-cat "line 4001: .*'fire'"
# A closed standard input is no script (nor the temporary file that would
# take its place). (Node reads a closed one as empty: see above. Under Wine
# the closed stream opens, and its first read fails.)
if [[ ${replay[0]} != node ]]; then
    run stdin-closed <&-
    expect_error stdin-closed "^padstorm-replay: cannot read '?standard input'?: "
    run stdin-closed-dash --quiet - <&-
    expect_error stdin-closed-dash "^padstorm-replay: cannot read '?standard input'?: "
fi
# A script that cannot be read: a directory (on Windows it cannot even be
# opened).
mkdir "$work/folder.keys"
run folder "$work/folder.keys"
expect_error folder "cannot (open|read) '.*folder.keys': "

# --- a line holds at most 1 MiB (1,048,576 bytes, without its line end)
spaces() { head -c "$1" /dev/zero | tr '\0' ' '; }
{ spaces 1048576; printf '\n'; } | run line-1mib --quiet
expect_out line-1mib '@end 1 wave=1 score=0 health=100 energy=100 quit=0'
{ spaces 1048575; printf 'q'; } | run line-1mib-last --quiet
expect_out line-1mib-last '@end 1 wave=1 score=0 health=100 energy=100 quit=1'
{ printf 'left\n'; spaces 1048577; printf '\n'; } | run line-too-long
expect_error line-too-long "line 2: longer than 1048576 bytes"
{ printf 'left # '; head -c 5000000 /dev/zero; } | run comment-too-long
expect_error comment-too-long "line 1: longer than 1048576 bytes"

# --- memory that runs out: one line and status 1, never a crash. The
# address space is cut to sizes around what the program needs to hold a
# line of 1 MiB: below it the program fails to load (127, the loader's),
# about it it runs out of memory, above it the line is refused. (Not under
# Wine, nor under Node, nor with the sanitizers, which need far more address
# space.)
if [[ ${replay[0]} != wine && ${replay[0]} != node ]] && ! grep -q __asan_init "${replay[0]}"; then
    spaces 2000000 >"$work/wide.keys"
    ran_out=0
    for kb in 3000 4000 5000 6000 7000 8000 9000 10000 12000; do
        (
            ulimit -v $kb
            exec "${replay[@]}" "$work/wide.keys" >"$work/no-memory.out" 2>"$work/no-memory.err"
        )
        status=$?
        if [[ $status -eq 1 ]] && grep -qx 'padstorm-replay: out of memory' "$work/no-memory.err"; then
            ran_out=1
        elif ! [[ $status -eq 127 || ($status -eq 2 && $(cat "$work/no-memory.err") == *"longer than"*) ]]; then
            fail "address space of $kb kB: status $status, stderr: $(head -c 400 "$work/no-memory.err")"
        fi
    done
    ((ran_out)) && pass || fail "memory never ran out: is the bound of a line still 1 MiB?"
fi

# --- a bad token is shown with every byte outside printable ASCII as \xNN,
# and cut short: nothing of it can act on a terminal, and the message is one
# short line
printf 'left \033]0;owned\007\033[2J\n' | run escape
expect_error escape "line 1: unknown token '\\\\x1b\\]0;owned\\\\x07\\\\x1b\\[2J'"
printf 'up\nl\0eft\n' | run nul
expect_error nul "line 2: unknown token 'l\\\\x00eft'"
printf '\xc3\xa9\x7f\\x41\n' | run backslash
expect_error backslash "line 1: unknown token '\\\\xc3\\\\xa9\\\\x7f\\\\x5cx41'"
{ printf 'right *'; head -c 1000000 /dev/zero | tr '\0' 7; printf '\x1b\n'; } | run long-token
expect_error long-token "line 1: bad repeat count '\\*7{39}\\.\\.\\.' \\(want"
for name in escape nul backslash long-token; do
    # (Under Wine, stderr ends its lines with CR LF.)
    if tr -d '\r' <"$work/$name.err" | LC_ALL=C grep -q '[^ -~]' || (($(wc -c <"$work/$name.err") > 200)); then
        fail "$name: the message is not one short line of printable ASCII: $(od -c "$work/$name.err" | head -5)"
    else
        pass
    fi
done
run bad-option --fast
expect_error bad-option "--fast"

# --- options
run help --help
[[ $status -eq 0 ]] && grep -q -- '--last' "$work/help.out" && grep -q -- '--utf8' "$work/help.out" &&
    pass || fail "--help"
# --quiet wins over --last, in either order: only the end line.
for order in "--quiet --last" "--last --quiet"; do
    # shellcheck disable=SC2086  # the two options
    run "quiet-last-${order// /}" $order "$games/lose.keys"
    expect_out "quiet-last-${order// /}" "$(tail -n 1 "$games/lose.last")"
done
# One script at a time: a second is refused, not played in the first's place.
run two-scripts --quiet "$games/lose.keys" "$games/win.keys"
expect_error two-scripts "more than one script"
run lose-utf8 --utf8 --last "$games/lose.keys"
if ! grep -q $'\r' "$work/lose-utf8.out" && grep -q 'º' "$work/lose-utf8.out" &&
    [[ $(wc -l <"$work/lose-utf8.out") -eq 22 ]]; then pass; else fail "--utf8 of the lost game"; fi

echo "replay: $passes passed, $failures failed"
[[ $failures -eq 0 ]]
