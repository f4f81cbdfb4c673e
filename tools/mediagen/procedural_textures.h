#pragma once

#include "image_writer.h"
#include "vector_math.h"

#include <cstdint>
#include <functional>

namespace vessra::mediagen
{
    // Procedural, tileable material textures for the test scene. Colour textures hold
    // sRGB-encoded values (the loader marks them sRGB); data textures (normal, occlusion,
    // metallic-roughness) hold linear values as glTF defines them.

    // Fills an image from f(u, v) in 0..1 (texel centres) returning linear 0..1 channels.
    Image8 RenderImage(uint32_t size, uint32_t channels, const std::function<Vec4(float, float)>& f);

    // Tangent-space normal map (+X right, +Y up in the image, +Z out) from a tileable height
    // field h(u, v); strength scales the slopes.
    Image8 RenderNormalMap(uint32_t size, float strength, const std::function<float(float, float)>& height);

    float LinearToSrgb(float linear);

    // The scene's textures.
    Image8 GroundAlbedo(uint32_t size);
    Image8 GroundNormal(uint32_t size);
    Image8 GroundMetallicRoughness(uint32_t size); // G roughness, B metallic
    Image8 TerrainOcclusion(uint32_t size);        // on the second UV set, spans the whole terrain
    Image8 MarbleDiffuse(uint32_t size);
    Image8 MarbleSpecularGlossiness(uint32_t size); // RGB specular (sRGB), A glossiness
    Image8 MarbleNormal(uint32_t size);
    Image8 BronzeDiffuse(uint32_t size);
    Image8 BronzeSpecularGlossiness(uint32_t size);
    Image8 BronzeOcclusion(uint32_t size);
    Image8 KnotEmissive(uint32_t size);
    Image8 LeafAlbedo(uint32_t size);                // alpha is the cut-out mask
    Image8 FrostedGlass(uint32_t size);              // alpha is the coverage

    // An upscaler test chart (RGB, black and white, size a multiple of 8), in four quadrants: a
    // zone plate cos(k r^2) whose frequency reaches one cycle per two texels at the quadrant's
    // inscribed circle, a 36-spoke star, line pairs of 1 to 4 texels (vertical above,
    // horizontal below), and checkers of 1 and 2 texels.
    Image8 ResolutionChart(uint32_t size);
}
