/*
 * Tabulates the scale and bias that turn F0 into specular reflectance, over a grid of n.v and
 * roughness, and packs the grid as half-float pairs. Each texel is a separate sum over the same
 * Hammersley points, so the result is deterministic and rows can be computed in parallel.
 */
#include "brdf_lut.h"

#include "ggx_sampling.h"
#include "half_float.h"
#include "parallel_for.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vessra::mediagen
{
    namespace
    {
        constexpr int kSchlickExponent = 5;
    }

    Vec2 IntegrateBrdf(float nDotV, float roughness, uint32_t sampleCount)
    {
        if (sampleCount == 0)
            throw std::invalid_argument("BRDF integration: sample count must not be zero");
        // The visibility term divides by n.v, so zero must be kept out; the upper bound keeps the
        // square root below from going negative.
        nDotV = std::clamp(nDotV, 1e-4f, 1.0f);
        const float alpha = roughness * roughness;
        const Vec3 v{std::sqrt(1.0f - nDotV * nDotV), 0.0f, nDotV};

        float scale = 0.0f;
        float bias = 0.0f;
        for (uint32_t i = 0; i < sampleCount; ++i)
        {
            const Vec3 h = ImportanceSampleGgx(Hammersley(i, sampleCount), alpha);
            const float vDotH = Dot(v, h);
            // Mirrors v about the half vector h to get the light direction.
            const Vec3 l = h * (2.0f * vDotH) - v;
            const float nDotL = l.z;
            const float nDotH = h.z;
            // Directions below the horizon add nothing but still count in the final division by
            // sampleCount, as the estimate requires.
            if (nDotL <= 0.0f || vDotH <= 0.0f)
                continue;
            // f (n.l) / pdf with pdf = D (n.h) / (4 v.h): the distribution cancels.
            const float visibility = SmithGeometryIbl(nDotV, nDotL, alpha) * vDotH / (nDotH * nDotV);
            // Schlick's F0 + (1 - F0) * w equals F0 * (1 - w) + w, so the weight w splits each
            // sample between scale and bias. With v.h = 0.5, w is 0.03125.
            const float fresnel = std::pow(1.0f - vDotH, static_cast<float>(kSchlickExponent));
            scale += (1.0f - fresnel) * visibility;
            bias += fresnel * visibility;
        }
        const float inv = 1.0f / static_cast<float>(sampleCount);
        return {scale * inv, bias * inv};
    }

    std::vector<Vec2> BuildBrdfLut(uint32_t size, uint32_t sampleCount)
    {
        std::vector<Vec2> lut(static_cast<size_t>(size) * size);
        const float inv = 1.0f / static_cast<float>(size);
        // Each job fills one row of the presized table, so no two jobs write the same texel.
        ParallelFor(size, [&](size_t y) {
            const float roughness = (static_cast<float>(y) + 0.5f) * inv;
            for (uint32_t x = 0; x < size; ++x)
                lut[y * size + x] = IntegrateBrdf((static_cast<float>(x) + 0.5f) * inv, roughness, sampleCount);
        });
        return lut;
    }

    std::vector<std::byte> BrdfLutToRg16FPayload(const std::vector<Vec2>& lut)
    {
        std::vector<std::byte> out(lut.size() * 2 * sizeof(uint16_t));
        for (size_t i = 0; i < lut.size(); ++i)
        {
            const uint16_t texel[2] = {FloatToHalf(lut[i].x), FloatToHalf(lut[i].y)};
            std::memcpy(out.data() + i * sizeof(texel), texel, sizeof(texel));
        }
        return out;
    }
}
