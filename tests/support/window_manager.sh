#!/bin/sh
# Runs a test program on a display of its own under a real window manager
# (Xvfb and openbox), which decides focus and window states as a desktop
# would; then as session.sh does, on a private session bus. The display
# number is the first free one, so runs side by side never meet. Exits 77
# (skipped) when either program is missing.
set -eu
for tool in Xvfb openbox xprop xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is not installed, so no window manager can run" >&2
        exit 77
    fi
done
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qv-display.XXXXXX")
xvfb='' wm=''
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
tries=0
until [ -s "$scratch/display" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$xvfb" 2>/dev/null; then
        echo "skipped: Xvfb did not start: $(cat "$scratch/xvfb.log")" >&2
        exit 77
    fi
    sleep 0.05
done
DISPLAY=:$(head -n 1 "$scratch/display")
export DISPLAY

openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
wm=$!
# The window manager is in charge once it names itself on the root window.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$wm" 2>/dev/null; then
        echo "skipped: openbox did not take the display: $(cat "$scratch/openbox.log")" >&2
        exit 77
    fi
    sleep 0.05
done

QT_QPA_PLATFORM=xcb sh "$here/session.sh" "$@"
