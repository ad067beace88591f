#!/usr/bin/env bash
# Takes the picture of a game in progress in Neovim for the README: Neovim
# in an xterm on a virtual X display of its own, the game started with
# :Padstorm.
#
#   tests/neovim/screenshot.sh BUILD_DIR OUT.png   (e.g. build/native docs/neovim.png)
#
# Needs nvim, Xvfb, xterm and ImageMagick's import. The keys of the game are
# typed into Neovim through its RPC socket (nvim_input), so they reach the
# game as typed keys do.
set -euo pipefail
. "$(dirname "$0")/../lib.sh"

build=$(cd "${1:?usage: screenshot.sh BUILD_DIR OUT.png}" && pwd)
out=${2:?usage: screenshot.sh BUILD_DIR OUT.png}
bin=$build/bin
work=$(mktemp -d /tmp/padstorm-shot.XXXXXX)
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
export XDG_CACHE_HOME=$work/cache
unset NVIM NVIM_LISTEN_ADDRESS
sock=$work/nvim.sock
xvfb_pid=
xterm_pid=
cleanup() {
    if [[ -n $xterm_pid ]]; then kill "$xterm_pid" 2>/dev/null || true; fi
    if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    sleep 0.5   # Neovim may still be writing its cache
    rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

start_xvfb "$work"

lua() { "$bin/nvim-probe" lua "$sock" "$@"; }

plugin=$(cd "$(dirname "$0")/../../host/neovim" && pwd)
xterm -geometry 78x26+0+0 -fa 'DejaVu Sans Mono' -fs 12 -bg '#1d1f21' -fg '#d0d0d0' -title padstorm \
    -e nvim --clean -n --listen "$sock" --cmd "set rtp^=$plugin" \
    --cmd "let g:padstorm_program = '$bin/padstorm'" -c Padstorm &
xterm_pid=$!
eventually lua 'return 1' || { echo "screenshot: Neovim did not start" >&2; exit 1; }
has_frame() { [[ $(lua 'return vim.fn.getline(16)') == *'^'* ]]; }
eventually has_frame || { echo "screenshot: no frame" >&2; exit 1; }

# A moment of play: a step left, a laser on its way, enemy shots falling,
# the status panel with some score.
press() { lua "vim.api.nvim_input('$1')" >/dev/null; }
for ((i = 0; i < 24; i++)); do
    press '<Up>'
    sleep 0.3
done
press '<Up>'
sleep 0.2

window=$(xwininfo -root -tree | awk '/"padstorm"/ { print $1; exit }')
if [[ -n $window ]]; then
    import -window "$window" "$out"
else
    import -window root -crop 800x600+0+0 "$out"
fi
echo "screenshot: $out"
