/*
 * Evaluates an analytic sky for a direction and bakes it into a cube map. Radiance layers
 * gradient, halo and sun disk, then blends that sum with the ground by elevation; RenderSky
 * averages it over a sample grid in each texel before building the mips.
 */
#include "sky_model.h"

#include "parallel_for.h"

#include <algorithm>
#include <cmath>

namespace vessra::mediagen
{
    namespace
    {
        // Exponent shaping how fast the sky saturates from horizon to zenith.
        constexpr float kZenithFalloff = 0.45f;
    }

    Vec3 SkyModel::Radiance(Vec3 direction) const
    {
        const Vec3 d = Normalize(direction);
        const float elevation = d.y;

        // The clamp matters because a negative base with a fractional exponent gives NaN. An
        // exponent below 1 makes the change fastest near the horizon.
        const float skyT = std::pow(std::max(elevation, 0.0f), kZenithFalloff);
        Vec3 sky = Lerp(HorizonRadiance, ZenithRadiance, skyT);

        const float cosSun = Dot(d, SunDirection);
        sky += HaloRadiance * std::pow(std::max(cosSun, 0.0f), HaloSharpness);
        // Soft-edged disk: full radiance inside, fading over the outer quarter of the radius.
        const float angle = std::acos(std::clamp(cosSun, -1.0f, 1.0f));
        sky += SunRadiance * (1.0f - SmoothStep(SunAngularRadius * 0.75f, SunAngularRadius, angle));

        // The ground darkens away from the horizon, as a wet plain would.
        const float groundShade = 1.0f - 0.5f * Saturate(-elevation);
        const Vec3 ground = GroundRadiance * groundShade;

        // The sun and halo are already in the sky term, so the ground hides them below the
        // horizon.
        const float skyWeight = SmoothStep(-HorizonBlend, HorizonBlend, elevation);
        return Lerp(ground, sky, skyWeight);
    }

    CubeMap RenderSky(const SkyModel& sky, uint32_t faceSize, uint32_t mipCount, uint32_t supersamples)
    {
        CubeMap cube(faceSize, mipCount);
        const float inv = 1.0f / static_cast<float>(faceSize * supersamples);
        const float weight = 1.0f / static_cast<float>(supersamples * supersamples);
        // One index covers all faces: with faceSize 128, row 300 is face 2, y 44.
        ParallelFor(kCubeFaceCount * faceSize, [&](size_t row) {
            const auto face = static_cast<uint32_t>(row / faceSize);
            const auto y = static_cast<uint32_t>(row % faceSize);
            for (uint32_t x = 0; x < faceSize; ++x)
            {
                Vec3 sum{};
                for (uint32_t sy = 0; sy < supersamples; ++sy)
                    for (uint32_t sx = 0; sx < supersamples; ++sx)
                    {
                        const float s = (static_cast<float>(x * supersamples + sx) + 0.5f) * inv;
                        const float t = (static_cast<float>(y * supersamples + sy) + 0.5f) * inv;
                        sum += sky.Radiance(CubeFaceDirection(face, s, t));
                    }
                cube.Texel(0, face, x, y) = sum * weight;
            }
        });
        // Must follow the loop, since the smaller mips derive from the finished mip 0.
        cube.BuildMipsByBoxFilter();
        return cube;
    }
}
