#!/usr/bin/env bash
# The workbench in a real window under a virtual X server, driven by real key and mouse events:
# F12 saves the window's screen, F2 opens the menu bar, a click on "Quit" opens the " Quit "
# dialog, Enter answers "Yes" and the program ends with exit code 1.
# Exit 77 (skipped) when there is no Xvfb or xdotool.
set -u
kalvar=$1
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "no Xvfb or xdotool"; exit 77; }

dir=$(mktemp -d)
xpid=""
kpid=""
cleanup() {
    [ -n "$kpid" ] && kill "$kpid" 2>/dev/null
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$dir/out" ] && sed 's/^/kalvar: /' "$dir/out"; exit 1; }

Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
for _ in $(seq 50); do [ -s "$dir/display" ] && break; sleep 0.1; done
[ -s "$dir/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$dir/display")"
# The server may name its display before it takes connections on a busy host: wait until it
# answers, so that the program finds it.
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getdisplaygeometry >/dev/null 2>&1 || fail "Xvfb does not answer"
unset KALVAR_VIDEO WAYLAND_DISPLAY
export KALVAR_SCALE=1 KALVAR_MACHINE="/kalvar-window-test-$$" SDL_AUDIODRIVER=dummy KALVAR_SCREENSHOT_DIR="$dir"

# On a loaded host the server may still refuse a first connection after it has answered one;
# the program then finds no display and ends at once. Such a start is tried once more.
win=""
for attempt in 1 2; do
    (cd "$dir" && exec "$kalvar" </dev/null >"$dir/out" 2>&1) &
    kpid=$!
    for _ in $(seq 100); do
        win=$(xdotool search --name '^Kalvar$' 2>/dev/null | head -n1)
        [ -n "$win" ] && break
        kill -0 "$kpid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$win" ] && break
    grep -q "no display answers" "$dir/out" 2>/dev/null || break
    wait "$kpid" 2>/dev/null
    kpid=""
    [ "$attempt" = 1 ] && sed 's/^/first start: /' "$dir/out" && sleep 1
done
[ -n "$win" ] || fail "no Kalvar window"
sleep 0.5

shot() {   # F12, then wait for the numbered screenshot
    xdotool key --window "$win" F12
    for _ in $(seq 50); do [ -f "$dir/$1" ] && return 0; sleep 0.1; done
    fail "no $1"
}
shot kalvar-000.png
xdotool key --window "$win" F2
sleep 0.5
shot kalvar-001.png
cmp -s "$dir/kalvar-000.png" "$dir/kalvar-001.png" && fail "F2 changed nothing on the screen"

# "Quit" in the menu bar: screen (250, 8) at scale 1.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove $((X + 250)) $((Y + 8))
sleep 0.3
xdotool click 1
sleep 0.8
shot kalvar-002.png
cmp -s "$dir/kalvar-001.png" "$dir/kalvar-002.png" && fail "the click on Quit changed nothing"

xdotool key --window "$win" Return
for _ in $(seq 100); do kill -0 "$kpid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$kpid" 2>/dev/null && fail "kalvar still runs after Enter in Quit"
wait "$kpid"
rc=$?
kpid=""
[ "$rc" -eq 1 ] || fail "exit code $rc, want 1"
echo "window road passed"
