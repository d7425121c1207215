#!/usr/bin/env bash
# Builds everything (scripts/setup.sh normal, into build/), then times a gang
# of paced virtual targets against a single one.
#   scripts/bench-gang.sh                  4 targets, 4096 lines, 115200 baud
#   scripts/bench-gang.sh --lines 1024     a shorter file
# Other options: build/bench/gang/flashmere-gang-bench --help.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh normal
exec build/bench/gang/flashmere-gang-bench "$@"
