#pragma once

#include <cstdint>
#include <vector>

namespace vessra::mediagen
{
    // A blue-noise threshold mask by the void-and-cluster method (Ulichney 1993) on a square
    // torus: every pixel gets a distinct rank 0 .. size*size-1, and the pixels below any rank
    // form an evenly spread point set. Deterministic for a seed. Index y * size + x.
    std::vector<uint32_t> GenerateVoidAndClusterMask(uint32_t size, uint64_t seed);
}
