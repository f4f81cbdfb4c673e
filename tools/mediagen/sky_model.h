#pragma once

#include "cube_map.h"
#include "vector_math.h"

#include <cstdint>

namespace vessra::mediagen
{
    // A clear sky over a muddy plain: a zenith-to-horizon gradient, a sun disk with a soft halo,
    // and a dark ground below the horizon. Radiance is linear HDR (1.0 is a mid-bright sky).
    // World up is +Y, as in glTF.
    struct SkyModel
    {
        Vec3 SunDirection = Normalize(Vec3{0.45f, 0.55f, -0.70f});
        Vec3 SunRadiance = {900.0f, 820.0f, 700.0f};
        float SunAngularRadius = 0.02f;     // radians; wider than the real sun so 128-texel faces resolve it
        Vec3 HaloRadiance = {4.0f, 3.3f, 2.4f};
        float HaloSharpness = 40.0f;        // exponent of the cosine falloff around the sun
        Vec3 ZenithRadiance = {0.18f, 0.36f, 0.85f};
        Vec3 HorizonRadiance = {0.95f, 1.00f, 1.08f};
        Vec3 GroundRadiance = {0.16f, 0.12f, 0.08f};
        float HorizonBlend = 0.04f;         // sine of the elevation over which ground fades into sky

        Vec3 Radiance(Vec3 direction) const;
    };

    // Renders the sky into mip 0 of a new cube map with supersamples x supersamples samples per
    // texel, then fills the remaining mips by box filtering.
    CubeMap RenderSky(const SkyModel& sky, uint32_t faceSize, uint32_t mipCount, uint32_t supersamples);
}
