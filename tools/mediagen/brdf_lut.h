#pragma once

#include "vector_math.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vessra::mediagen
{
    // The environment-BRDF half of the split-sum approximation: for a GGX specular lobe with
    // Smith visibility (k = alpha / 2, alpha = roughness^2) and Schlick's Fresnel,
    //   integral of f(l, v) (n.l) dl = F0 * Scale + Bias.
    // Returned as (Scale, Bias) = (x, y), integrated by importance sampling sampleCount GGX half
    // vectors from a Hammersley set.
    Vec2 IntegrateBrdf(float nDotV, float roughness, uint32_t sampleCount);

    // size x size table: texel (x, y) holds IntegrateBrdf at n.v = (x + 0.5) / size and
    // roughness = (y + 0.5) / size, so texture coordinates (n.v, roughness) address it directly.
    std::vector<Vec2> BuildBrdfLut(uint32_t size, uint32_t sampleCount);

    // R16G16_FLOAT texels, rows top to bottom, for the DDS writer.
    std::vector<std::byte> BrdfLutToRg16FPayload(const std::vector<Vec2>& lut);
}
