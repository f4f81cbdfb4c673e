#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the samples need.
# Idempotent and non-interactive; returns quickly when everything is already present.
set -euo pipefail

export DEBIAN_FRONTEND=noninteractive

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Packages from the base suite.
PACKAGES=(
    build-essential g++ cmake ninja-build ccache pkg-config
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    libvulkan-dev vulkan-tools vulkan-validationlayers
    libsdl2-dev libx11-dev xvfb xauth
    libimgui-dev nlohmann-json3-dev libstb-dev
    libshaderc-dev glslang-dev glslang-tools glslc spirv-tools
    libspirv-cross-c-shared-dev
    librenderdoc-dev librenderdoc clang libclang-rt-14-dev
    libvkd3d-dev libvkd3d-utils1 vkd3d-compiler spirv-headers
)

# The Vulkan driver must come from backports: the base suite's Mesa lacks ray query
# and descriptor indexing.
BACKPORTS_LIST=/etc/apt/sources.list.d/backports.sources
MESA_MIN_MAJOR=25

missing_packages() {
    local p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

mesa_major() {
    dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null | sed -E 's/^([0-9]+:)?([0-9]+)\..*/\2/' || true
}

updated=0
apt_update() {
    if [ "$updated" -eq 0 ]; then
        $SUDO apt-get update -q
        updated=1
    fi
}

# 1. Backports entry, copied from the machine's own Debian entry (first stanza).
if [ ! -f "$BACKPORTS_LIST" ]; then
    src=/etc/apt/sources.list.d/debian.sources
    if [ ! -f "$src" ]; then
        echo "setup: $src not found; cannot enable bookworm-backports" >&2
        exit 1
    fi
    awk 'BEGIN { RS=""; ORS="\n" } NR==1 { print; exit }' "$src" \
        | sed -E 's/^Suites:.*/Suites: bookworm-backports/' \
        | $SUDO tee "$BACKPORTS_LIST" >/dev/null
    updated=0
fi

# 2. Base packages.
missing=$(missing_packages)
if [ -n "$missing" ]; then
    apt_update
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# 3. Mesa's software Vulkan driver from backports.
major=$(mesa_major)
if [ -z "$major" ] || [ "$major" -lt "$MESA_MIN_MAJOR" ]; then
    apt_update
    $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
fi

# 4. Check the driver.
driver=$(bash "$(dirname "${BASH_SOURCE[0]}")/check_driver.sh")
echo "setup: all packages present; $driver"
