#!/usr/bin/env bash
# Runs a command on a desktop of its own: a fresh Xvfb display, with openbox
# managing its windows, and Qt on the xcb platform. Some faults only show
# where a real window manager frames, places and moves the windows, which the
# offscreen platform does not do. Everything started here is stopped on exit.
# A missing part fails with its reason: this tier never skips.
#   under-wm.sh <command> [arguments...]
set -uo pipefail

fail() {
    echo "under-wm: $*" >&2
    exit 1
}

[ $# -gt 0 ] || fail "usage: under-wm.sh <command> [arguments...]"
for tool in Xvfb openbox xprop; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
done

work=$(mktemp -d) || fail "no temporary folder"
pids=()
stop() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

# Waits, bounded, until `$2...` succeeds; `$1` is the bound in tenths of a second.
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The server picks a free display itself and writes its number once it
# accepts connections.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
display_ready() { grep -q '^[0-9][0-9]*$' "$work/display"; }
if ! wait_for 200 display_ready; then
    cat "$work/xvfb.log" >&2
    fail "Xvfb did not start within 20 s"
fi
export DISPLAY=":$(cat "$work/display")"

# openbox with its system-wide settings, not the user's.
XDG_CONFIG_HOME="$work" openbox --sm-disable 2>"$work/openbox.log" &
wm=$!
pids=("$wm" "${pids[@]}")
# The window manager is up once it has announced itself on the root window.
wm_ready() {
    kill -0 "$wm" 2>/dev/null || return 1
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id #'
}
if ! wait_for 200 wm_ready; then
    cat "$work/openbox.log" >&2
    fail "openbox did not come up on $DISPLAY within 20 s"
fi

export QT_QPA_PLATFORM=xcb
# Bounded below ctest's own timeout, so that this script still tears down.
timeout --kill-after=5 90 "$@"
status=$?
if [ "$status" -ne 0 ]; then
    [ "$status" -eq 124 ] && echo "under-wm: $1 took longer than 90 s" >&2
    fail "$1 failed (exit $status) on $DISPLAY under openbox with Qt's xcb platform"
fi
