#!/usr/bin/env bash
# Try the display console without hardware: builds everything, starts the
# virtual display module linked as a COM port beside the console, then starts
# the console. The module stops when the console exits.
#   scripts/run-console.sh                   on a desktop (X11 or Wayland)
#   xvfb-run scripts/run-console.sh          headless, on a virtual X server
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/virtual-device.sh

scripts/setup.sh normal

require_desktop "the console MarnelOrvia" "xvfb-run scripts/run-console.sh" \
    "The virtual display module alone also runs in a terminal:
    build/sim/display/marnel-display-sim --text"

console=build/console/MarnelOrvia
simulator=build/sim/display/marnel-display-sim
folder=$(dirname "$console")

# Link the module where the console will look first: its saved port, or
# COM 1 when it has none (a first start). A value the console cannot use
# leaves it on COM 7 (not a number) or on no port at all (out of range).
port=1
if [ -f "$folder/MarnelOrvia.INI" ]; then
    value=$(grep -aio '^porta serial - com=.*' "$folder/MarnelOrvia.INI" | head -n1 |
            cut -d= -f2 | tr -d '\r' || true)
    if [[ "$value" =~ ^[0-9]+$ ]] && [ "$value" -ge 1 ] && [ "$value" -le 16 ]; then
        port=$((10#$value))
    elif ! [[ "$value" =~ ^-?[0-9]+$ ]]; then
        port=7
    else
        echo "run-console: $folder/MarnelOrvia.INI names port $value, which the console" \
             "cannot select; pick \"COM 1\" in the console." >&2
    fi
fi
link="$folder/COM$port"

start_virtual_device "virtual display module" "$link" "$simulator" --folder "$folder" --port "$port"

echo "run-console: virtual display on \"COM $port\"; click \"Abrir serial\" in the console."
"$console"
