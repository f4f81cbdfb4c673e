#!/usr/bin/env bash
# Builds the content loaders' libFuzzer targets with clang and runs each for a bounded time.
# Not part of ctest. Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds="${1:-60}"
out="$root/build-fuzz"
mkdir -p "$out"

cxx="${CXX_FUZZ:-clang++}"
if ! command -v "$cxx" >/dev/null; then
    echo "fuzz: $cxx not found (scripts/setup.sh installs clang and libclang-rt-14-dev)" >&2
    exit 1
fi
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I "$root/framework")

build() { # name, sources...
    local name="$1"; shift
    echo "fuzz: building $name"
    "$cxx" "${flags[@]}" "$@" -o "$out/$name"
}

build gltf_document_fuzz "$root/framework/content/fuzz/gltf_document_fuzz.cpp" \
    "$root/framework/content/gltf_document.cpp" "$root/framework/core/string_utils.cpp"
build dds_reader_fuzz "$root/framework/content/fuzz/dds_reader_fuzz.cpp" \
    "$root/framework/content/dds_reader.cpp"

status=0
for target in gltf_document_fuzz dds_reader_fuzz; do
    corpus="$out/corpus_${target%_fuzz}"
    mkdir -p "$corpus"
    # Seeds: the checked-in examples, copied so the fuzzer's additions stay out of the tree.
    cp -n "$root/framework/content/fuzz/corpus/${target%%_*}/"* "$corpus/" 2>/dev/null || true
    echo "fuzz: running $target for ${seconds}s"
    if ! (cd "$out" && "./$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
            -artifact_prefix="$out/${target}-" "$corpus"); then
        echo "fuzz: $target found a problem; the input is in $out/${target}-*" >&2
        status=1
    fi
done
exit $status
