#!/usr/bin/env bash
# Sets up the machine, builds and runs every test.
# Usage: scripts/test.sh [--sanitize] [ctest args...]
#   --sanitize   build and test with AddressSanitizer and UndefinedBehaviorSanitizer
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/setup.sh"

build_args=()
if [ "${1:-}" = "--sanitize" ]; then
    build_args=(--sanitize)
    shift
fi
build_dir=$("$root/scripts/build.sh" "${build_args[@]}" | tail -n 1)

# Tests that open a window need an X server; one Xvfb serves the whole run.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build_dir"
xvfb-run -a -s "-screen 0 1920x1080x24" \
    ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
