/*
 * Supplies the sampling mathematics for GGX lighting integrals. Hammersley spreads points evenly
 * over the unit square, ImportanceSampleGgx maps such a point to a half vector, and
 * GgxDistribution gives the density needed to weight it. All three must use the same alpha
 * convention, roughness squared.
 */
#include "ggx_sampling.h"

#include <algorithm>
#include <cmath>

namespace vessra::mediagen
{
    Vec2 Hammersley(uint32_t i, uint32_t n)
    {
        constexpr double kInvTwoPow32 = 2.3283064365386963e-10; // 1 / 2^32
        constexpr float kLargestBelowOne = 0x1.fffffep-1f;
        uint32_t bits = i;
        // Reverses the bit order by swapping ever different group sizes, which mirrors i around
        // the binary point: i = 1 gives 0.5, i = 3 gives 0.75. n must not be zero.
        bits = (bits << 16u) | (bits >> 16u);
        bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
        bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
        bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
        bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
        // Rounding to float could reach 1.0; keep the point inside [0,1).
        const float y = std::min(static_cast<float>(static_cast<double>(bits) * kInvTwoPow32), kLargestBelowOne);
        return {static_cast<float>(i) / static_cast<float>(n), y};
    }

    float GgxDistribution(float nDotH, float alpha)
    {
        const float a2 = alpha * alpha;
        const float d = nDotH * nDotH * (a2 - 1.0f) + 1.0f;
        return a2 / (kPi * d * d);
    }

    Vec3 ImportanceSampleGgx(Vec2 xi, float alpha)
    {
        const float a2 = alpha * alpha;
        const float phi = 2.0f * kPi * xi.x;
        // Inverts the cumulative distribution. xi.y = 0 gives the normal itself; with alpha 1,
        // xi.y = 0.75 gives cosTheta 0.5. xi.y must stay below 1, or alpha 0 would divide zero by
        // zero.
        const float cosTheta = std::sqrt((1.0f - xi.y) / (1.0f + (a2 - 1.0f) * xi.y));
        // Rounding can push the squared cosine slightly above 1; the max keeps the root from
        // returning NaN.
        const float sinTheta = std::sqrt(std::max(0.0f, 1.0f - cosTheta * cosTheta));
        return {sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
    }

    float SmithGeometryIbl(float nDotV, float nDotL, float alpha)
    {
        // With alpha 1, k is 0.5, and a cosine of 0.5 gives a factor of 0.5 / 0.75, about 0.67.
        const float k = alpha * 0.5f;
        const float gv = nDotV / (nDotV * (1.0f - k) + k);
        const float gl = nDotL / (nDotL * (1.0f - k) + k);
        return gv * gl;
    }
}
