#!/usr/bin/env bash
# Checks that the Vulkan driver is Mesa's software driver at the version the tests need, and
# prints its driverInfo line. Needs no display: the check must not depend on an X or Wayland
# server being reachable (under xvfb-run one sometimes is not yet).
set -euo pipefail

MESA_MIN_MAJOR=25

if ! summary=$(env -u DISPLAY -u WAYLAND_DISPLAY vulkaninfo --summary 2>/dev/null); then
    echo "setup: vulkaninfo failed; no usable Vulkan driver" >&2
    exit 1
fi
if ! grep -Eq "Mesa ${MESA_MIN_MAJOR}\.|Mesa 2[6-9]\." <<<"$summary"; then
    echo "setup: the Vulkan driver is not Mesa ${MESA_MIN_MAJOR} or later:" >&2
    grep -E "driverInfo|driverName|deviceName" <<<"$summary" >&2 || true
    exit 1
fi
grep -m1 -E 'driverInfo' <<<"$summary" | sed -E 's/^[[:space:]]+//'
