#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer. The kernel tier (ctest label
# kernel) runs in the normal build only.
set -euo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen

scripts/setup.sh normal
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/setup.sh asan
# The kernel tier is not built here: its faults are in how the programs meet the drivers, which
# the sanitizers do not change, and a second run would double its minutes of emulation in CI.
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
