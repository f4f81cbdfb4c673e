#pragma once

#include "vector_math.h"

#include <cstdint>

namespace vessra::mediagen
{
    // Point i of an n-point Hammersley set in [0,1)^2 (i / n, base-2 radical inverse of i).
    Vec2 Hammersley(uint32_t i, uint32_t n);

    // GGX (Trowbridge-Reitz) normal distribution for alpha = roughness^2.
    float GgxDistribution(float nDotH, float alpha);

    // Half vector in tangent space (z = normal) distributed as D(h) * (n.h).
    Vec3 ImportanceSampleGgx(Vec2 xi, float alpha);

    // Smith-Schlick visibility term used with image-based lighting: k = alpha / 2.
    float SmithGeometryIbl(float nDotV, float nDotL, float alpha);
}
