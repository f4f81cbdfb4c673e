#!/usr/bin/env bash
# Configures and builds the tree. Usage: scripts/build.sh [--sanitize] [extra cmake args...]
# Prints the build folder on its last line.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

build_dir="$root/build"
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
    shift
    build_dir="$root/build-sanitize"
    cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DVESSRA_SANITIZE=ON -DVESSRA_BUILD_BENCH=OFF)
fi

cmake -S "$root" -B "$build_dir" -G Ninja "${cmake_args[@]}" "$@" >&2
cmake --build "$build_dir" --parallel "$(nproc)" >&2
echo "$build_dir"
