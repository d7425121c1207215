#!/usr/bin/env bash
# Builds everything (scripts/setup.sh normal, into build/), then runs the
# loader's download benchmark against the virtual bootloader target.
#   scripts/bench.sh                       both scenarios, 65536 lines
#   scripts/bench.sh --scenario paced      only the run paced at 115200 baud
#   scripts/bench.sh --lines 8192          a shorter file
# Other options: build/bench/flashmere-bench --help.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh normal
exec build/bench/flashmere-bench "$@"
