#pragma once

#include "cube_map.h"

#include <cstdint>

namespace vessra::mediagen
{
    // Diffuse image-based lighting: for every output direction n the cosine-weighted mean of the
    // source radiance over the hemisphere around n, i.e. irradiance / pi, so a Lambertian surface
    // of albedo a reflects a * texel. Every texel of the chosen source mip contributes with its
    // exact solid angle (a full Riemann sum, no random samples), and the weights are normalised
    // so that a constant sky gives back exactly its colour. Mips of the result are box filtered.
    CubeMap ConvolveIrradiance(const CubeMap& source, uint32_t sourceMip, uint32_t faceSize, uint32_t mipCount);
}
