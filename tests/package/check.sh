#!/usr/bin/env bash
# Checks the packages as a user gets them, without installing anything on
# this machine: the Debian package unpacked into a folder of its own, the
# Windows zip unzipped.
#
#   tests/package/check.sh NATIVE_BUILD [--windows WINDOWS_BUILD] [--web WEB_BUILD]
#   (build/native, build/windows, build/web)
#
# Run after `cpack --preset deb` (and `cpack --preset windows`, `cpack
# --preset web` for the builds given). The Debian package: lintian finds no
# error or warning; its programs print their version; its padstorm-replay plays the
# kept games to the same bytes as the build's; its man pages render without
# a warning; its Neovim plugin gives :Padstorm and :help padstorm to a
# Neovim that knows nothing but the unpacked folder, and :Padstorm plays
# (in tmux); its Vim package gives :Padstorm and :help padstorm to vim
# --clean with the unpacked folder on 'packpath'; its Emacs package and
# startup file give M-x padstorm to an `emacs -Q` that loads them, and it
# plays; `cmake --install` puts the same files in a folder (what the
# package puts in /etc under its prefix). The zip:
# README.txt and LICENSE.txt have CR LF line ends, padstorm.exe carries its
# version, and it plays in Wine's Notepad (tests/wine/e2e.sh, runs 1 and 2).
# The web zip: the site of the web build, byte for byte, and the licence.
#
# Exits 77 with a SKIPPED line when a tool is missing (./test installs them
# all).
set -euo pipefail

usage="usage: check.sh NATIVE_BUILD [--windows WINDOWS_BUILD] [--web WEB_BUILD]"
native=$(cd "${1:?$usage}" && pwd)
shift
windows=
web=
while (($#)); do
    case $1 in
    --windows) windows=$(cd "${2:?$usage}" && pwd) ;;
    --web) web=$(cd "${2:?$usage}" && pwd) ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
    shift 2
done
here=$(cd "$(dirname "$0")" && pwd)
games=$here/../games
tools=(lintian dpkg-deb man file pgrep cmake nvim tmux)
[[ -n $windows ]] && tools+=(unzip strings wine)
[[ -n $web ]] && tools+=(unzip)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed (./test installs it)"; exit 77; }
done

. "$here/../lib.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$native/CMakeCache.txt")
[[ -n $version ]] || fatal "no project version in $native/CMakeCache.txt"
deb=$native/padstorm_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fatal "$deb is missing: run cpack --preset deb first"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

tmp=$(mktemp -d /tmp/padstorm-package.XXXXXX)
chmod 700 "$tmp"
cleanup() {
    local rc=$?
    tmux -S "$tmp/tmux.sock" kill-server 2>/dev/null || true
    remove_folder "$tmp" || true
    if ((failures)); then
        echo "package: $failures failure(s)"
    elif ((rc)); then
        echo "package: stopped by an unexpected error (exit status $rc)"
    else
        echo "package: all passed"
    fi
}
trap cleanup EXIT

# --- lintian ------------------------------------------------------------------
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1 || true
grep -v 'running with root privileges' "$tmp/lintian" | sed 's/^/     /' || true
if grep -q -E '^[EW]: ' "$tmp/lintian"; then
    fail "lintian: errors or warnings (above)"
else
    ok "lintian: no errors and no warnings"
fi

# One summary line, then the long description, which opens with no second one.
description=$(dpkg-deb -f "$deb" Description)
summary=$(head -n 1 <<<"$description")
[[ $(sed -n 2p <<<"$description") == " padstorm has no window"* && $(grep -c "shoot-'em-up" <<<"$description") == 1 ]] &&
    ok "the description: one summary ('$summary'), then the long text" ||
    fail "the description opens: $(head -n 3 <<<"$description")"

# --- the Debian package, unpacked -----------------------------------------
root=$tmp/root
dpkg-deb -x "$deb" "$root"
games_dir=$root/usr/games
# Permissions: programs 0755, every other file 0644, folders 0755, all root's.
bad=$(dpkg-deb -c "$deb" | awk '
    $2 != "root/root" { print; next }
    $1 ~ /^d/ { if ($1 != "drwxr-xr-x") print; next }
    $6 ~ /^\.\/usr\/games\// { if ($1 != "-rwxr-xr-x") print; next }
    $1 != "-rw-r--r--" { print }')
[[ -z $bad ]] && ok "permissions: 0755 programs and folders, 0644 files, owned by root" ||
    fail "permissions: $bad"
for program in padstorm padstorm-replay; do
    out=$("$games_dir/$program" --version) && status=0 || status=$?
    [[ $out == "padstorm $version" && $status == 0 ]] && ok "$program --version: $out" ||
        fail "$program --version: '$out', status $status"
    file -b "$games_dir/$program" | grep -q ', stripped' && ok "$program is stripped" ||
        fail "$program is not stripped: $(file -b "$games_dir/$program")"
done

# A build with padstorm --desktop packages it, and depends on its libraries.
if grep -q -- --desktop <("$native/bin/padstorm" --help); then
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $("$games_dir/padstorm" --help) == *--desktop* && $depends == *libatspi2.0-0* && $depends == *libxi6* &&
        $(dpkg-deb -f "$deb" Suggests) == *at-spi2-core* ]] &&
        ok "its padstorm has --desktop, and the package depends on libatspi2.0-0 and libxi6, suggests at-spi2-core" ||
        fail "--desktop in the package: depends '$depends', suggests '$(dpkg-deb -f "$deb" Suggests)'"
fi

# The packaged replay plays the kept games to the bytes of the build's, and
# to the last frames kept with them.
for script in "$games"/win.keys "$games"/lose.keys; do
    name=$(basename "$script" .keys)
    "$games_dir/padstorm-replay" "$script" >"$tmp/$name.packaged"
    "$native/bin/padstorm-replay" "$script" >"$tmp/$name.built"
    cmp -s "$tmp/$name.packaged" "$tmp/$name.built" && [[ -s $tmp/$name.built ]] &&
        ok "replay of the kept $name game: the same $(stat -c %s "$tmp/$name.built") bytes as the build's" ||
        fail "replay of the kept $name game differs from the build's"
    "$games_dir/padstorm-replay" --last "$script" | cmp -s - "$games/$name.last" &&
        ok "replay of the kept $name game ends in its kept last frame" ||
        fail "replay of the kept $name game: not its kept last frame"
done

for page in "$root"/usr/share/man/man6/padstorm.6.gz "$root"/usr/share/man/man6/padstorm-replay.6.gz; do
    name=$(basename "$page" .6.gz)
    if [[ ! -f $page ]]; then
        fail "man page $name(6) is missing"
        continue
    fi
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || echo "man failed")
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null || true)
    [[ -z $warnings && $text == *NAME*"$name"*SYNOPSIS* ]] && ok "man page $name(6) renders without warnings" ||
        fail "man page $name(6): ${warnings:-no NAME and SYNOPSIS}"
    [[ $text == *"padstorm $version"* ]] && ! grep -qE '@[A-Z_]+@' <<<"$text" && ok "man page $name(6) names version $version" ||
        fail "man page $name(6) does not name version $version: $(grep -o '@[A-Z_]*@' <<<"$text" | head -n 1)"
done

# --- Neovim with nothing but the unpacked folder --------------------------
# No config and no data of this machine's user: Neovim finds the plugin
# only on its default 'packpath' under XDG_DATA_DIRS, and the program only
# on PATH.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state
export XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/run XDG_DATA_DIRS=$root/usr/share
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset NVIM NVIM_LISTEN_ADDRESS TMUX
# The programs are not on PATH, nor any other padstorm of this machine: the
# plugin finds the program installed beside it (root's PATH has no
# /usr/games).
export PATH=/usr/bin:/bin
nvim_says() { nvim --headless -u NORC -n "$@" +'qa!' 2>&1 || true; }
out=$(nvim_says +'lua io.stdout:write(vim.fn.exists(":Padstorm"))')
[[ $out == 2 ]] && ok ":Padstorm is a command" || fail ":Padstorm: exists() says '$out'"
out=$(nvim_says +'help padstorm' +'lua io.stdout:write(vim.fn.expand("%:t"), " ", vim.bo.buftype)')
[[ $out == "padstorm.txt help" ]] && ok ":help padstorm opens padstorm.txt" || fail ":help padstorm: '$out'"
nvim_says +'checkhealth padstorm' +"w! $tmp/health" >/dev/null
grep -qF "OK: the program: $games_dir/padstorm (from the installed program), padstorm $version" "$tmp/health" &&
    ok ":checkhealth padstorm: the program installed beside the plugin, padstorm $version" ||
    fail ":checkhealth padstorm: $(grep -E 'OK|ERROR|WARN' "$tmp/health" | tr '\n' ' ')"

# :Padstorm plays, in a Neovim in tmux: the picture appears, three Lefts
# move the ship three columns, Q ends the program, which was the unpacked
# one.
tmux_() { tmux -S "$tmp/tmux.sock" "$@"; }
screen() { tmux_ capture-pane -p -t package; }
shows() { screen | grep -q -F -- "$1"; }
tmux_ -f /dev/null new-session -d -s package -x 100 -y 40 nvim -u NORC -n
eventually shows '~' || fatal "Neovim did not start in tmux"
tmux_ send-keys -t package ':Padstorm' Enter
if eventually shows 'CONTROLS: Left/Right=Move  Up=Shoot  Down=Special  Q=Quit' && eventually shows ' #       ^       #'; then
    ok ":Padstorm shows the game, the ship in the middle"
else
    fail ":Padstorm shows no game:"
    screen | sed 's/^/     /'
fi
# The game is the unpacked program, a child of that Neovim.
game_pid=
for pid in $(pgrep -x padstorm || true); do
    if [[ $(readlink "/proc/$pid/exe") == "$games_dir/padstorm" ]]; then game_pid=$pid; fi
done
parent=
if [[ -n $game_pid ]]; then
    ppid=$(ps -o ppid= -p "$game_pid" | tr -d ' ' || true)
    parent=$(cat "/proc/$ppid/comm" 2>/dev/null || true)
fi
[[ -n $game_pid && $parent == nvim ]] && ok ":Padstorm runs the unpacked padstorm, as a child of Neovim" ||
    fail ":Padstorm: no unpacked padstorm running as Neovim's child (pid '$game_pid', parent '$parent')"
tmux_ send-keys -t package Left Left Left
eventually shows ' #    ^          #' && ok "three Lefts move the ship three columns" ||
    fail "three Lefts: the ship is not in column 3: $(screen | grep -F '^' | head -n1)"
tmux_ send-keys -t package q
if [[ -z $game_pid ]]; then
    fail "Q: there was no game to end"
elif bound=10 eventually bash -c "! kill -0 $game_pid"; then
    ok "Q ends the game"
else
    fail "the game still runs after Q"
fi
tmux_ kill-server 2>/dev/null || true

# --- Vim with nothing but the unpacked folder -----------------------------
# vim --clean loads no package by itself: with the unpacked vimfiles folder
# (which holds pack/padstorm/start/padstorm) on 'packpath', packadd finds
# the package, which gives :Padstorm and :help padstorm, and finds the
# program installed beside it.
if command -v vim >/dev/null; then
    vimfiles=$root/usr/share/vim/vimfiles
    vim_says() {
        rm -f "$tmp/vim.out"
        vim --clean --not-a-term -n --cmd "set packpath+=$vimfiles" --cmd 'packadd padstorm' "$@" \
            -c "call writefile([g:out], '$tmp/vim.out')" -c 'qa!' </dev/null >/dev/null 2>&1 || true
        cat "$tmp/vim.out" 2>/dev/null || true
    }
    out=$(vim_says -c 'let g:out = exists(":Padstorm")')
    [[ $out == 2 ]] && ok "Vim: :Padstorm is a command" || fail "Vim: :Padstorm: exists() says '$out'"
    out=$(vim_says -c 'help padstorm' -c 'let g:out = expand("%:p") . " " . &buftype')
    [[ $out == "$vimfiles/pack/padstorm/start/padstorm/doc/padstorm.txt help" ]] && ok "Vim: :help padstorm opens padstorm.txt" ||
        fail "Vim: :help padstorm: '$out'"
    out=$(vim_says -c 'let g:out = join(padstorm#program(), " from ")')
    [[ $out == "$games_dir/padstorm from the installed program" ]] && ok "Vim: the program is the one installed beside the package" ||
        fail "Vim: the program: '$out'"
else
    echo "     (SKIPPED the Vim package: vim is not installed; ./test installs it)"
fi
# --- end of Vim ---------------------------------------------------------------

# --- Emacs with nothing but the unpacked folder ----------------------------
# `emacs -Q` with the unpacked site-lisp on its 'load-path' and the startup
# file the package puts in /etc/emacs/site-start.d loaded, as Debian's Emacs
# loads it: M-x padstorm, padstorm-record, padstorm-replay and padstorm-stop
# are commands before anything else is loaded, the file loads, its program
# is the unpacked one (beside it, whatever the PATH), and a game shows its
# first frame. The startup file alone, with no padstorm.el to be found (the
# package removed, its conffile kept), loads without an error and gives no
# command.
if command -v emacs >/dev/null; then
    site_lisp=$root/usr/share/emacs/site-lisp
    site_start=$root/etc/emacs/site-start.d/50padstorm.el
    emacs_says() { emacs -Q --batch "$@" 2>&1 || true; }
    out=$(emacs_says -L "$site_lisp" -l "$site_start" --eval '(princ (list (featurep (quote padstorm))
      (mapcar (lambda (c) (list c (commandp c) (autoloadp (symbol-function c))))
              (quote (padstorm padstorm-record padstorm-replay padstorm-stop)))))')
    [[ $out == "(nil ((padstorm t t) (padstorm-record t t) (padstorm-replay t t) (padstorm-stop t t)))" ]] &&
        ok "Emacs: with the startup file loaded, padstorm, padstorm-record, padstorm-replay and padstorm-stop are commands, autoloaded" ||
        fail "Emacs: with the startup file loaded, (loaded ((command commandp autoloaded)...)) is '$out'"
    out=$(emacs_says -L "$site_lisp" -l "$site_start" --eval '(progn (require (quote padstorm))
      (princ (list (featurep (quote padstorm)) (commandp (quote padstorm-replay)) (padstorm--program))))')
    [[ $out == "(t t $games_dir/padstorm)" ]] && ok "Emacs: padstorm.el loads, and runs the program installed beside it" ||
        fail "Emacs: loading padstorm.el: '$out'"
    out=$(emacs_says -l "$site_start" --eval '(princ (fboundp (quote padstorm)))')
    [[ $out == nil ]] && ok "Emacs: the startup file without padstorm.el loads quietly, giving no command" ||
        fail "Emacs: the startup file without padstorm.el: '$out'"
    # (Standard output alone: what padstorm-stop says of the game it stops
    # goes to standard error, in whatever order.)
    out=$(emacs -Q --batch -L "$site_lisp" -l "$site_start" 2>/dev/null --eval '(progn
      (padstorm)
      ;; (*padstorm* is made at the first frame.)
      (let ((deadline (+ (float-time) 10)))
        (while (and (< (float-time) deadline) (padstorm--running)
                    (not (and (get-buffer "*padstorm*")
                              (string-search "CONTROLS:" (with-current-buffer "*padstorm*" (buffer-string))))))
          (accept-process-output nil 0.1)))
      (princ (with-current-buffer "*padstorm*" (buffer-substring (line-beginning-position 16) (line-end-position 16))))
      (ignore-errors (padstorm-stop)))' || true)
    [[ $out == " #       ^       #"* ]] && ok "Emacs: M-x padstorm shows the game, the ship in the middle" ||
        fail "Emacs: M-x padstorm shows no game: '$out'"
else
    echo "     (SKIPPED the Emacs checks: emacs is not installed; ./test installs emacs-nox)"
fi
# --- end of Emacs -------------------------------------------------------

# --- cmake --install gives the files of the package -----------------------
# The same paths; and with --strip, as the package strips its programs,
# the same bytes.
cmake --install "$native" --prefix "$tmp/install" >"$tmp/install.log" 2>&1 ||
    fatal "cmake --install failed: $(grep -m1 -A1 'Error' "$tmp/install.log" | tr '\n' ' ')"
cmake --install "$native" --prefix "$tmp/install-stripped" --strip >/dev/null
# (What the package puts outside /usr, in /etc, the install puts under its
# prefix.)
(cd "$root" && find . ! -type d | sed 's|^\./usr/|./|' | sort) >"$tmp/deb.files"
(cd "$tmp/install" && find . ! -type d | sort) >"$tmp/install.files"
if cmp -s "$tmp/deb.files" "$tmp/install.files"; then
    ok "cmake --install: the $(wc -l <"$tmp/deb.files") files of the package"
else
    fail "cmake --install gives other files than the package:"
    diff "$tmp/deb.files" "$tmp/install.files" | sed 's/^/     /' || true
fi
cp -r "$root/usr" "$tmp/deb-tree"
cp -r "$root/etc" "$tmp/deb-tree/etc"
diff -r -q "$tmp/deb-tree" "$tmp/install-stripped" >"$tmp/diff" && ok "cmake --install --strip: the same bytes as the package" ||
    fail "cmake --install --strip differs from the package: $(head -n 3 "$tmp/diff")"

# --- the Windows zip ------------------------------------------------------
if [[ -n $windows ]]; then
    zip=$windows/padstorm-$version-win64.zip
    [[ -f $zip ]] || fatal "$zip is missing: run cpack --preset windows first"
    echo "package: $(basename "$zip"), $(stat -c %s "$zip") bytes"
    unzip -q "$zip" -d "$tmp/zip"
    listing=$(cd "$tmp/zip" && find . ! -type d | sort | tr '\n' ' ')
    [[ $listing == "./LICENSE.txt ./README.txt ./padstorm-replay.exe ./padstorm.exe " ]] &&
        ok "zip: padstorm.exe, padstorm-replay.exe, README.txt, LICENSE.txt" || fail "zip holds: $listing"
    for text in README.txt LICENSE.txt; do
        lines=$(wc -l <"$tmp/zip/$text")
        crlf=$(grep -c $'\r$' "$tmp/zip/$text" || true)
        ((lines > 10 && lines == crlf)) && ok "$text: $lines lines, every one ended by CR LF" ||
            fail "$text: $crlf of $lines lines ended by CR LF"
    done
    # README.txt: plain text for Notepad, whole in itself: how to play, the
    # controls, how to record, the replay tool's use, the Notepads, the licence; UTF-8
    # with a byte-order mark; no Markdown, no link to what the zip lacks.
    for words in 'padstorm '"$version" 'Run padstorm.exe' 'Left, Right' 'padstorm-replay.exe --last' \
        'padstorm.exe --record game.keys' \
        'Which Notepads it plays in' 'LICENSE.txt'; do
        grep -q -F -- "$words" "$tmp/zip/README.txt" && ok "README.txt has '$words'" || fail "README.txt lacks '$words'"
    done
    [[ $(head -c 3 "$tmp/zip/README.txt" | od -An -tx1 | tr -d ' ') == efbbbf ]] &&
        ok "README.txt starts with a UTF-8 byte-order mark" || fail "README.txt has no byte-order mark"
    markdown=$(grep -n -E '\]\(|`|^#|^\|.*\|\s*$|\*\*' "$tmp/zip/README.txt" || true)
    [[ -z $markdown ]] && ok "README.txt holds no Markdown" || fail "README.txt has Markdown: $markdown"
    # The version resource: Windows shows these strings (UTF-16) in the
    # file's properties.
    strings -e l "$tmp/zip/padstorm.exe" >"$tmp/resource"
    grep -A1 -x FileVersion "$tmp/resource" | grep -q -x "$version" &&
        grep -A1 -x ProductVersion "$tmp/resource" | grep -q -x "$version" &&
        ok "padstorm.exe: file and product version $version" || fail "padstorm.exe: no version resource of $version"
    export WINEPREFIX=$windows/wineprefix WINEDEBUG=-all
    out=$(wine "$tmp/zip/padstorm-replay.exe" --version 2>/dev/null | tr -d '\r' || true)
    [[ $out == "padstorm $version" ]] && ok "padstorm-replay.exe --version: $out" || fail "padstorm-replay.exe --version: '$out'"
    wine "$tmp/zip/padstorm-replay.exe" --last "$games/win.keys" 2>/dev/null | cmp -s - "$games/win.last" &&
        ok "padstorm-replay.exe: the kept won game ends in its kept last frame" ||
        fail "padstorm-replay.exe: the kept won game does not end in its kept last frame"
    wineserver -k 2>/dev/null || true
    # The zip's padstorm.exe in Wine's Notepad: the end-to-end runs 1 and 2,
    # with arguments, which change nothing: it starts as always.
    if bash "$here/../wine/e2e.sh" "$windows" classic "$tmp/zip/padstorm.exe" --version --help |
        sed 's/^/     /'; then
        ok "the zip's padstorm.exe, started with --version --help, plays in Wine's Notepad (tests/wine/e2e.sh)"
    else
        fail "the zip's padstorm.exe in Wine's Notepad (tests/wine/e2e.sh, above)"
    fi
fi

# --- the web zip ----------------------------------------------------------
if [[ -n $web ]]; then
    zip=$web/padstorm-$version-web.zip
    [[ -f $zip ]] || fatal "$zip is missing: run cpack --preset web first"
    echo "package: $(basename "$zip"), $(stat -c %s "$zip") bytes"
    unzip -q "$zip" -d "$tmp/web"
    (cd "$web/site" && find . ! -type d | sort) >"$tmp/site.files"
    (cd "$tmp/web" && find . ! -type d ! -name LICENSE.txt | sort) >"$tmp/web.files"
    if cmp -s "$tmp/site.files" "$tmp/web.files" && grep -q -x './index.html' "$tmp/site.files" &&
        diff -r -q -x LICENSE.txt "$web/site" "$tmp/web" >/dev/null; then
        ok "web zip: the site of the web build, its $(wc -l <"$tmp/site.files") files byte for byte"
    else
        fail "web zip: not the site of the web build:"
        diff "$tmp/site.files" "$tmp/web.files" | sed 's/^/     /' || true
    fi
    cmp -s "$tmp/web/LICENSE.txt" "$here/../../LICENSE" && ok "web zip: LICENSE.txt" || fail "web zip: no LICENSE.txt"
fi

((failures == 0))
