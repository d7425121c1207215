# The guest's half of a scenario, run by the test machine's init in a chroot
# of the host's root: ./scenario.sh SCENARIO PORT SOURCE BUILD
# It drives the programs on /dev/PORT and prints marks, one a line, which the
# host's driver reads from the guest's console, reacts to (pull the adapter,
# stop the target) and judges together with what the host saw.
SCENARIO=$1 PORT=$2 SOURCE=$3 BUILD=$4
DEV=/dev/$PORT
CLI=$BUILD/cli/flashmere-cli
EX=$SOURCE/examples
BIG=$BUILD/tests/kernel/guest/big.hex
# The console's port in the scenario with two far ends: the next of its kind.
case $PORT in ttyUSB0) DEV2=/dev/ttyUSB1 ;; ttyS1) DEV2=/dev/ttyS2 ;; esac

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
# Waits for a path to appear (wait_for) or go (wait_gone), at most $2 seconds.
wait_for() { end=$(($(date +%s) + $2)); while [ ! -e "$1" ]; do [ "$(date +%s)" -lt $end ] || return 1; sleep 0.05; done; }
wait_gone() { end=$(($(date +%s) + $2)); while [ -e "$1" ]; do [ "$(date +%s)" -lt $end ] || return 1; sleep 0.05; done; }
# One download; its exit status and what it printed become marks.
download() {
    tag=$1; shift
    t0=$(now)
    "$CLI" "$@" > /tmp/cli.out 2> /tmp/cli.err
    rc=$?
    sed "s/^/CLI-OUT $tag /" /tmp/cli.out
    sed "s/^/CLI-ERR $tag /" /tmp/cli.err
    echo "DOWNLOADED $tag rc=$rc seconds=$(since "$t0")"
}
ports() { "$CLI" --list-ports 2>&1 | sed "s/^/PORT-LIST $1 /"; }

[ "$SCENARIO" = idle ] || wait_for "$DEV" 10 || { echo "CHECK-FAIL $DEV never appeared"; exit 1; }

case $SCENARIO in
download)
    download examples --port "$DEV" --baud 115200 -q --eeprom "$EX/blink.eep" "$EX/blink.hex"
    download big --port "$DEV" --baud 115200 -q "$BIG"
    ;;
baud)
    for rate in 1200 2400 4800 9600 14400 19200 38400 56000 57600 115200 230400 460800 921600; do
        echo "RATE-BEGIN $rate"
        download "rate-$rate" --port "$DEV" --baud $rate -q "$EX/blink.hex"
        echo "RATE-END $rate"
        sleep 0.2
    done
    ;;
reset)
    for lines in dtr rts dtr-rts; do
        for ms in 100 500; do
            echo "PULSE-BEGIN $lines $ms"
            download "pulse-$lines-$ms" --port "$DEV" --baud 115200 --wait --reset $lines \
                --reset-time $ms -q "$EX/blink.hex"
            echo "PULSE-END $lines $ms"
            sleep 0.3
        done
    done
    ;;
open)
    wait_for "$DEV2" 10 || echo "CHECK-FAIL $DEV2 never appeared"
    echo "LOADER-BEGIN"
    download loader --port "$DEV" --baud 115200 -q "$EX/blink.hex"
    echo "LOADER-END"
    sleep 0.3
    # What the driver does: does an open after a close at B0 leave the lines
    # down, and what does setting a rate then do to them?
    python3 -c '
import fcntl, os, struct, sys, termios
def rate(fd, speed):
    a = termios.tcgetattr(fd); a[4] = a[5] = speed; termios.tcsetattr(fd, termios.TCSANOW, a)
def lines(fd):
    m = struct.unpack("i", fcntl.ioctl(fd, termios.TIOCMGET, b"\0" * 4))[0]
    return "DTR=%d RTS=%d" % (bool(m & termios.TIOCM_DTR), bool(m & termios.TIOCM_RTS))
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
rate(fd, termios.B0)
os.close(fd)
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
opened = lines(fd)
rate(fd, termios.B9600)
print("PROBE-LINES after the open %s, after setting 9600 bit/s %s" % (opened, lines(fd)), flush=True)
os.close(fd)' "$DEV"
    echo "PROBE-END"
    sleep 0.3
    "$BUILD/tests/kernel/kernel-console-window" "$DEV2" cycles 2 2>&1
    echo "CONSOLE-END rc=$?"
    ;;
unplug)
    # The host pulls an adapter at "PULL": the target's in the middle of a
    # download, the display's at once; and plugs it back at "REPLUG".
    wait_for "$DEV2" 10 || echo "CHECK-FAIL $DEV2 never appeared"
    ports before
    echo "PULL us0"
    download unplug --port "$DEV" --baud 115200 "$BIG"
    wait_gone "$DEV" 5 || echo "CHECK-FAIL $DEV still there after the unplug"
    echo "REPLUG us0"
    wait_for "$DEV" 15 || echo "CHECK-FAIL $DEV not back after the replug"
    ports after
    download replugged --port "$DEV" --baud 115200 -q "$EX/blink.hex"
    "$BUILD/tests/kernel/kernel-loader-window" "$DEV" "$BIG" "$EX/blink.hex" 2>&1 |
        grep -v "^QStandardPaths"
    "$BUILD/tests/kernel/kernel-console-window" "$DEV2" unplug 2>&1 | grep -v "^QStandardPaths"
    ;;
udev)
    wait_for /dev/ttyUSB2 10 || echo "CHECK-FAIL the three adapters did not appear"
    t0=$(now)
    /lib/systemd/systemd-udevd --daemon --resolve-names=never
    udevadm trigger --action=add --subsystem-match=tty --subsystem-match=usb
    udevadm settle -t 20
    echo "UDEV-SETTLED seconds=$(since "$t0")"
    ls /dev/serial/by-id /dev/serial/by-path 2>&1 | sed 's/^/BY-NAME /'
    ports first
    # The first adapter leaves; a new one takes its node; the first comes back on another.
    echo "SWAP-UNPLUG"
    wait_gone "$DEV" 10 || echo "CHECK-FAIL $DEV still there after the unplug"
    udevadm settle -t 10
    echo "SWAP-NEWCOMER"
    wait_for "$DEV" 15 || echo "CHECK-FAIL the newcomer did not appear"
    udevadm settle -t 10
    echo "SWAP-REPLUG"
    wait_for /dev/ttyUSB3 15 || echo "CHECK-FAIL the first adapter did not come back"
    udevadm settle -t 10
    ls -l /dev/serial/by-id 2>&1 | sed 's/^/BY-NAME /'
    ports second
    number=$("$CLI" --list-ports 2>/dev/null | awk '/FM-A1/ { sub("COM", "", $1); print $1; exit }')
    download logged --port "$number" --baud 115200 -q --log /tmp/production.jsonl "$EX/blink.hex"
    sed 's/^/PRODUCTION-LOG /' /tmp/production.jsonl
    ;;
targetend)
    echo "TARGET-END-START"
    download ended --port "$DEV" --baud 115200 "$BIG"
    sleep 0.5
    [ -e "$DEV" ] && echo "DEVICE-STAYS" || echo "DEVICE-GONE"
    ;;
idle)
    ;;
*)
    echo "CHECK-FAIL no such scenario: $SCENARIO"
    exit 1
    ;;
esac
exit 0
