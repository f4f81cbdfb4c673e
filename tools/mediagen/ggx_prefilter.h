#pragma once

#include "cube_map.h"

#include <cstdint>

namespace vessra::mediagen
{
    // Specular image-based lighting (the radiance half of the split-sum approximation): mip m of
    // the result holds the source convolved with the GGX lobe of roughness m / (mipCount - 1),
    // with n = v = r. Mip 0 (roughness 0) is the source itself. Each texel importance-samples
    // sampleCount GGX half vectors from a Hammersley set and reads the source at the mip whose
    // texel solid angle matches the sample's (filtered importance sampling), which keeps a small
    // bright sun from turning into sparkle at low sample counts.
    CubeMap PrefilterGgx(const CubeMap& source, uint32_t mipCount, uint32_t sampleCount);

    // Roughness that mip m of a prefiltered chain of mipCount levels stands for.
    float PrefilterMipRoughness(uint32_t mip, uint32_t mipCount);
}
