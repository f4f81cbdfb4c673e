#version 460
// Shadows, pass 1 of 5: gathers the ray tracer's hit mask, one word per 8 x 4 tile, into the
// tile buffer the other passes read. A group covers 4 x 4 tiles (32 x 16 pixels).

#include "lum_common.h"
#include "denoiser_shadows_common.h"

layout(local_size_x = 4, local_size_y = 4) in;

layout(set = 0, binding = 3000, std140) uniform cb0DenoiserShadows
{
    uvec2 iBufferDimensions;
};

layout(set = 0, binding = 0) uniform utexture2D r_hit_mask_results;

layout(set = 0, binding = 2000, std430) writeonly buffer rw_shadow_mask
{
    uint masks[];
};

void main()
{
    const uvec2 tiles = (iBufferDimensions + kTileSize - 1u) / kTileSize;
    const uvec2 tile  = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(tile, tiles)))
        return;
    masks[tile.y * tiles.x + tile.x] = texelFetch(r_hit_mask_results, ivec2(tile), 0).r;
}
