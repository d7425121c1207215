# Sourced by the run scripts.

# require_desktop PROGRAM HEADLESS_COMMAND [MORE TEXT]
# Ends the script with a plain explanation when there is no graphical desktop.
require_desktop() {
    if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
        return 0
    fi
    {
        echo "$(basename "$0"): $1 is a desktop program and needs a graphical desktop"
        echo "(X11 or Wayland), but neither DISPLAY nor WAYLAND_DISPLAY is set."
        echo "Run this from a desktop session, or try it headless on a virtual X server:"
        echo "    $2"
        if [ $# -ge 3 ]; then echo "$3"; fi
    } >&2
    exit 1
}

# start_virtual_device NAME LINK COMMAND [ARGS...]
# Starts a virtual device in the background, stops it when the script ends,
# and waits until its COMn link exists. NAME is what messages call the device.
# The device keeps this terminal as its standard input (a background job would
# otherwise get /dev/null).

start_virtual_device() {
    local name=$1 link=$2
    shift 2
    "$@" <&0 &
    virtual_device_pid=$!
    trap stop_virtual_device EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM

    # The device creates its link once it is ready to be opened.
    for _ in $(seq 100); do
        [ -L "$link" ] && return 0
        if ! kill -0 "$virtual_device_pid" 2>/dev/null; then
            echo "$(basename "$0"): the $name did not start (see above)." >&2
            exit 1
        fi
        sleep 0.1
    done
    echo "$(basename "$0"): the $name made no link $link within 10 s." >&2
    exit 1
}

stop_virtual_device() {
    if kill -0 "$virtual_device_pid" 2>/dev/null; then
        kill -TERM "$virtual_device_pid" 2>/dev/null || true
        wait "$virtual_device_pid" 2>/dev/null || true
    fi
}
