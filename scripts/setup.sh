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
    openbox
    qemu-system-x86 busybox-static udev python3
    gcc-avr avr-libc binutils-avr simavr libsimavr-dev libelf-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
if [ ${#missing[@]} -gt 0 ]; then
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

# The kernel test tier boots Debian's own kernel: its package is unpacked into
# the normal build's folder, not installed (seconds instead of minutes and 500 MB).
if [ "$kind" = normal ]; then
    image=$(apt-cache depends linux-image-amd64 2>/dev/null |
            awk '/Depends: linux-image-[0-9]/ {print $2; exit}') || true
    if [ -z "$image" ]; then
        "${sudo[@]}" apt-get update
        image=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
    fi
    kernels="$dir/tests/kernel/linux"
    if [ ! -d "$kernels/$image" ]; then
        echo "setup: unpacking $image into $kernels"
        download=$(mktemp -d) && chmod 755 "$download"   # apt's own user writes there
        (cd "$download" && apt-get download -q "$image")
        rm -rf "$kernels/$image.part"
        mkdir -p "$kernels"
        dpkg-deb -x "$download/${image}"_*.deb "$kernels/$image.part"
        mv "$kernels/$image.part" "$kernels/$image"
        rm -rf "$download"
    fi
    # Only the kernel Debian names now is kept.
    find "$kernels" -mindepth 1 -maxdepth 1 ! -name "$image" -exec rm -rf {} +
fi
