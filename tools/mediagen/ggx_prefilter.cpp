/*
 * Turns an environment cube map into a chain of increasingly blurred mips for specular lighting.
 * For each mip above 0, PrefilterGgx has BuildLobe compute one set of light directions, weights
 * and source levels around the z axis. It then turns that set to face each texel's direction and
 * stores the weighted average of the source lookups. Sharing the lobe works because view and
 * normal coincide, so its shape depends on roughness alone.
 */
#include "ggx_prefilter.h"

#include "ggx_sampling.h"
#include "parallel_for.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace vessra::mediagen
{
    namespace
    {
        // One lobe sample in tangent space (z = n = v), shared by every texel of a mip.
        struct LobeSample
        {
            Vec3 Light;
            float Weight;  // n.l
            float Lod;     // source mip matching the sample's solid angle
        };

        // Extra blur of one mip on top of the solid-angle match; reduces aliasing of
        // the bright sun at modest sample counts.
        constexpr float kLodBias = 1.0f;

        std::vector<LobeSample> BuildLobe(float roughness, uint32_t sampleCount, uint32_t sourceFaceSize)
        {
            const float alpha = roughness * roughness;
            // Average solid angle of a source texel: the whole sphere divided evenly over the
            // texels of six faces, ignoring that texels near face corners cover less.
            const float texelSolidAngle = 4.0f * kPi / (static_cast<float>(kCubeFaceCount) *
                                                        static_cast<float>(sourceFaceSize) * static_cast<float>(sourceFaceSize));
            std::vector<LobeSample> lobe;
            lobe.reserve(sampleCount);
            for (uint32_t i = 0; i < sampleCount; ++i)
            {
                const Vec3 h = ImportanceSampleGgx(Hammersley(i, sampleCount), alpha);
                const float vDotH = h.z; // v = (0, 0, 1)
                // Mirrors v about h. A half vector with h.z = 0.6 gives l.z = 2 * 0.36 - 1 =
                // -0.28, which is below the horizon and dropped, so a lobe can hold fewer than
                // sampleCount entries.
                const Vec3 l = h * (2.0f * vDotH) - Vec3{0.0f, 0.0f, 1.0f};
                if (l.z <= 0.0f)
                    continue;
                // pdf of l = D(h) (n.h) / (4 v.h), and n.h = v.h here.
                const float pdf = GgxDistribution(h.z, alpha) * 0.25f;
                // The small constant keeps the division finite when the pdf is close to zero.
                const float sampleSolidAngle = 1.0f / (static_cast<float>(sampleCount) * pdf + 1e-6f);
                // One mip step covers four times the solid angle, hence half the log2. A ratio of
                // 16 gives 2, plus the bias makes 3.
                const float lod = std::max(0.0f, 0.5f * std::log2(sampleSolidAngle / texelSolidAngle) + kLodBias);
                lobe.push_back({l, l.z, lod});
            }
            return lobe;
        }
    }

    float PrefilterMipRoughness(uint32_t mip, uint32_t mipCount)
    {
        // A single level would divide by zero, so it counts as roughness 0. With five levels, mip
        // 2 stands for 0.5.
        return mipCount <= 1 ? 0.0f : static_cast<float>(mip) / static_cast<float>(mipCount - 1);
    }

    CubeMap PrefilterGgx(const CubeMap& source, uint32_t mipCount, uint32_t sampleCount)
    {
        if (sampleCount == 0)
            throw std::invalid_argument("GGX prefilter: sample count must not be zero");
        CubeMap result(source.FaceSize(), mipCount);

        // Mip 0 is copied rather than filtered: roughness 0 makes alpha 0, and GgxDistribution
        // would then divide zero by zero at h.z = 1.
        for (uint32_t face = 0; face < kCubeFaceCount; ++face)
            for (uint32_t y = 0; y < source.FaceSize(); ++y)
                for (uint32_t x = 0; x < source.FaceSize(); ++x)
                    result.Texel(0, face, x, y) = source.Texel(0, face, x, y);

        for (uint32_t mip = 1; mip < mipCount; ++mip)
        {
            const uint32_t size = result.MipSize(mip);
            const std::vector<LobeSample> lobe = BuildLobe(PrefilterMipRoughness(mip, mipCount), sampleCount, source.FaceSize());
            // One index covers the rows of all six faces: with size 64, row 130 is face 2, y 2.
            // Each call writes only the texels of its own row and just reads the lobe, so rows do
            // not depend on each other.
            ParallelFor(kCubeFaceCount * size, [&](size_t row) {
                const auto face = static_cast<uint32_t>(row / size);
                const auto y = static_cast<uint32_t>(row % size);
                for (uint32_t x = 0; x < size; ++x)
                {
                    const Vec3 n = CubeTexelDirection(face, x, y, size);
                    Vec3 t;
                    Vec3 b;
                    OrthonormalBasis(n, t, b);
                    Vec3 sum{};
                    float weightSum = 0.0f;
                    for (const LobeSample& s : lobe)
                    {
                        const Vec3 l = t * s.Light.x + b * s.Light.y + n * s.Light.z;
                        sum += source.SampleLod(l, s.Lod) * s.Weight;
                        weightSum += s.Weight;
                    }
                    // An empty lobe has no weight to divide by, so the texel falls back to the
                    // unblurred source.
                    result.Texel(mip, face, x, y) = weightSum > 0.0f ? sum * (1.0f / weightSum) : source.SampleLod(n, 0.0f);
                }
            });
        }
        return result;
    }
}
