/*
 * Flattens one mip of the source cube into a list, then walks that list for each output texel and
 * averages the radiance in front of it. Output rows are shared out over threads, which only read
 * the list and write separate texels, so no lock is needed.
 */
#include "irradiance_convolution.h"

#include "parallel_for.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace vessra::mediagen
{
    namespace
    {
        struct SourceTexel
        {
            Vec3 Direction;
            float SolidAngle;
            Vec3 Radiance;
        };
    }

    CubeMap ConvolveIrradiance(const CubeMap& source, uint32_t sourceMip, uint32_t faceSize, uint32_t mipCount)
    {
        if (sourceMip >= source.MipCount())
            throw std::invalid_argument("irradiance: source mip " + std::to_string(sourceMip) + " does not exist");

        const uint32_t sourceSize = source.MipSize(sourceMip);
        // Holds directions and solid angles ready for reuse: the default settings pair 6144 source
        // texels with 6144 output texels.
        std::vector<SourceTexel> texels;
        texels.reserve(static_cast<size_t>(sourceSize) * sourceSize * kCubeFaceCount);
        for (uint32_t face = 0; face < kCubeFaceCount; ++face)
            for (uint32_t y = 0; y < sourceSize; ++y)
                for (uint32_t x = 0; x < sourceSize; ++x)
                    texels.push_back({CubeTexelDirection(face, x, y, sourceSize), CubeTexelSolidAngle(x, y, sourceSize),
                                      source.Texel(sourceMip, face, x, y)});

        CubeMap result(faceSize, mipCount);
        // Rows are numbered across the faces: with faceSize 32, row 70 is face 2, y 6.
        ParallelFor(kCubeFaceCount * faceSize, [&](size_t row) {
            const auto face = static_cast<uint32_t>(row / faceSize);
            const auto y = static_cast<uint32_t>(row % faceSize);
            for (uint32_t x = 0; x < faceSize; ++x)
            {
                const Vec3 n = CubeTexelDirection(face, x, y, faceSize);
                Vec3 sum{};
                float weightSum = 0.0f;
                for (const SourceTexel& t : texels)
                {
                    const float cosine = Dot(n, t.Direction);
                    // Texels behind the surface must stay out of both sums, or their negative
                    // weights would subtract light.
                    if (cosine <= 0.0f)
                        continue;
                    const float w = cosine * t.SolidAngle;
                    sum += t.Radiance * w;
                    weightSum += w;
                }
                // The weight sum approaches pi on a fine grid. If no texel lies in front, the
                // result is black instead of a division by zero.
                result.Texel(0, face, x, y) = weightSum > 0.0f ? sum * (1.0f / weightSum) : Vec3{};
            }
        });
        result.BuildMipsByBoxFilter();
        return result;
    }
}
