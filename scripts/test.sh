#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen

scripts/setup.sh normal
ctest --test-dir build --output-on-failure -j "$(nproc)"

scripts/setup.sh asan
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
