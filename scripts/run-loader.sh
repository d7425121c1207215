#!/usr/bin/env bash
# Try the firmware loader without hardware: builds everything, starts the
# virtual bootloader target linked as a COM port beside the loader, then starts
# the loader. The target stops when the loader exits.
#   scripts/run-loader.sh                    on a desktop (X11 or Wayland)
#   xvfb-run scripts/run-loader.sh           headless, on a virtual X server
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/virtual-device.sh

scripts/setup.sh normal

require_desktop "the firmware loader Flashmere" \
    "xvfb-run -s '-screen 0 1024x768x24' scripts/run-loader.sh"

loader=build/loader/Flashmere
simulator=build/sim/bootloader/flashmere-target-sim
folder=$(dirname "$loader")

# Link the target where the loader will look: the port of its saved settings
# (the first line of zentaq.txt holds the list index, 0 for "Com 1"), or
# "Com 1" on a first start.
port=1
if [ -f "$folder/zentaq.txt" ]; then
    index=$(head -n1 "$folder/zentaq.txt" | tr -d '\r ' || true)
    if [[ "$index" =~ ^[0-7]$ ]]; then
        port=$((index + 1))
    else
        echo "run-loader: $folder/zentaq.txt selects no usable port; pick \"Com 1\" in" \
             "Flashmere." >&2
    fi
fi
link="$folder/COM$port"

start_virtual_device "virtual bootloader target" "$link" "$simulator" --folder "$folder" --port "$port" --quiet

cat <<TEXT
run-loader: virtual bootloader target on "Com $port".
  In Flashmere, click "Browse" beside "Application Code" and choose
      $PWD/examples/blink.hex
  then click "Jump to Bootloader then Download".
  For EEPROM too, tick "EEPROM Code" and choose $PWD/examples/blink.eep.
  To try "Wait for Bootloader then Download", press Enter in this terminal
  (or send SIGUSR1 to process $virtual_device_pid) to reset the target.
TEXT
"$loader"
