#!/usr/bin/env bash
# Sets up the machine, builds, and runs a sample program.
# Usage: scripts/run.sh [sample] [program arguments...]
#   sample   the name of a folder under samples/ (its program of the same name), or of another
#            program a sample folder builds (e.g. zup_vk); default: zup, the Upscaling sample
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/setup.sh" >&2
build_dir=$("$root/scripts/build.sh" | tail -n 1)

default_sample=zup
sample=$default_sample
if [ $# -gt 0 ] && { [ -d "$root/samples/$1" ] ||
    grep -Eqs "vessra_add_sample\($1([[:space:]]|\$)" "$root"/samples/*/CMakeLists.txt; }; then
    sample=$1
    shift
fi

program="$build_dir/bin/$sample"
if [ ! -x "$program" ]; then
    echo "run: no program built for sample '$sample' ($program)" >&2
    exit 1
fi

# Programs read configs/ and Shaders/ from their working folder.
cd "$build_dir/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "run: no display found; running under xvfb-run" >&2
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$program" "$@"
fi
exec "$program" "$@"
