# Sourced by the run scripts: starts a virtual device in the background, stops
# it when the script ends, and waits until its COMn link exists.
#   start_virtual_device NAME LINK COMMAND [ARGS...]
# NAME is what messages call the device. The device keeps this terminal as its
# standard input (a background job would otherwise get /dev/null).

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
