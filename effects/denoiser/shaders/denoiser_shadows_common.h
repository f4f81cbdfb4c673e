#ifndef DENOISER_SHADOWS_COMMON_H
#define DENOISER_SHADOWS_COMMON_H

// What the shadow passes share: the hit mask (one 32-bit word per 8 x 4 tile, tiles in rows, a
// pixel's LUM_SHADOW_PIXEL_BIT set where it is in shadow), the tile metadata and the decoding of
// the G-buffer inputs.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_tile_lists.h"

const uvec2 kTileSize = uvec2(LUM_SHADOW_TILE_WIDTH, LUM_SHADOW_TILE_HEIGHT);

// Tile metadata bit: every pixel of the tile agrees with its accumulated value and with the
// others, so there is no edge or noise to filter.
const uint kTileUniform = 1u;

uint TileCountX(uvec2 size) { return (size.x + kTileSize.x - 1u) / kTileSize.x; }

uint TileIndex(uvec2 pixel, uvec2 size) { return (pixel.y / kTileSize.y) * TileCountX(size) + pixel.x / kTileSize.x; }

// Visibility of the light from a pixel: 1 unless it is marked in shadow.
float VisibilityFromMask(uint mask, uvec2 pixel)
{
    return (mask & LUM_SHADOW_PIXEL_BIT(pixel.x % kTileSize.x, pixel.y % kTileSize.y)) != 0u ? 0.0 : 1.0;
}

bool IsFinite(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

// Distance along the view axis of a depth-buffer value.
float ViewDepth(mat4 projectionInverse, float depth)
{
    // projectionInverse * (0, 0, depth, 1): only the z and w rows matter.
    const float z = projectionInverse[2][2] * depth + projectionInverse[3][2];
    const float w = projectionInverse[2][3] * depth + projectionInverse[3][3];
    return abs(z / w);
}

// max(cos, 0)^32, the normal-similarity weight.
float NormalWeight(vec3 a, vec3 b)
{
    float c = max(dot(a, b), 0.0);
    c *= c;
    c *= c;
    c *= c;
    c *= c;
    return c * c;
}

#endif // DENOISER_SHADOWS_COMMON_H
