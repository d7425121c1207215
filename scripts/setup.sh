#!/usr/bin/env bash
# Installs what the build needs (Debian 12), then configures and builds.
# Safe to run again: packages already present are skipped, and the build is incremental.
#   scripts/setup.sh          normal build in build/
#   scripts/setup.sh asan     sanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
    fonts-dejavu-core
    dpkg-dev desktop-file-utils appstream lintian
    qt6-translations-l10n libqt6svg6
    xvfb xauth x11-utils
    gcc-avr avr-libc binutils-avr simavr libsimavr-dev libelf-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    echo "setup: installing ${missing[*]}"
    "${sudo[@]}" apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

kind=${1:-normal}
case "$kind" in
    normal) dir=build; extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan)   dir=build-asan; extra=(-DCMAKE_BUILD_TYPE=Debug -DWITH_SANITIZERS=ON) ;;
    *) echo "setup: unknown build kind '$kind' (normal or asan)" >&2; exit 2 ;;
esac

# A compiler cache, where one is installed, makes rebuilds in several work trees cheap.
if command -v ccache >/dev/null; then extra+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

cmake -S . -B "$dir" "${extra[@]}"
cmake --build "$dir" -j "$(nproc)"
