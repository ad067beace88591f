#!/usr/bin/env bash
# The replay tools of every platform give the same bytes for the same
# scripts as the native one: the game repeats itself exactly on Windows
# (under Wine) and in WebAssembly (under Node).
#
#   same_game.sh NATIVE_REPLAY OTHER_REPLAY...
#
# An OTHER_REPLAY ending in .exe runs under Wine, one ending in .js under
# Node.
set -u
native=$1
shift
others=("$@")
games=$(dirname "$0")/games
export WINEDEBUG=-all
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One wineserver for the whole run (see replay_test.sh).
if [[ " ${others[*]}" == *.exe* ]] && command -v wineserver >/dev/null; then
    wineserver -p
    trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fi
passes=0
failures=0
printf 'left *3\nup\n*30\ndown right\n*20\nq\n' >"$work/short.keys"
for script in "$games"/*.keys "$work/short.keys"; do
    # Every frame, but only the last of a game of more than 100,000 ticks
    # (a day's game is 2 GB of frames).
    every=""
    last=${script%.keys}.last
    if [[ -f $last ]] && (($(tail -n 1 "$last" | cut -d ' ' -f 2) > 100000)); then every="--last"; fi
    for options in "$every" "$every --utf8"; do
        # shellcheck disable=SC2086
        "$native" $options "$script" >"$work/native.out"
        for other in "${others[@]}"; do
            case $other in
            *.exe) runner=(wine "$other") ;;
            *.js) runner=(node "$other") ;;
            *) runner=("$other") ;;
            esac
            # shellcheck disable=SC2086
            "${runner[@]}" $options "$script" >"$work/other.out" 2>/dev/null
            if cmp -s "$work/native.out" "$work/other.out" && [[ -s "$work/native.out" ]]; then
                passes=$((passes + 1))
            else
                echo "FAIL: $(basename "$other") $(basename "$script") $options: outputs differ" >&2
                cmp "$work/native.out" "$work/other.out" | head -1 >&2
                failures=$((failures + 1))
            fi
        done
    done
done
echo "same game: $passes passed, $failures failed"
[[ $failures -eq 0 ]]
