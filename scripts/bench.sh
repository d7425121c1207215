#!/usr/bin/env bash
# Builds everything (scripts/setup.sh normal, into build/), then runs both
# benchmarks: the loader's download against the virtual bootloader target and
# the bare ping-pong, then the console under a receive flood.
#   scripts/bench.sh                      everything, the paced run over 8192 lines
#   scripts/bench.sh --long               the paced run over 65536 lines
#   scripts/bench.sh --scenario instant   other options go to flashmere-bench
# More: build/bench/flashmere-bench --help, build/bench/marnelorvia-bench --help.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh normal || exit 1
# Other work on the machine shows in every figure; say how much there was.
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
build/bench/flashmere-bench "$@"
loader=$?
echo
build/bench/marnelorvia-bench
console=$?
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
# 2 when a run failed, 1 when a goal was missed, 0 when all were met.
exit $((loader > console ? loader : console))
