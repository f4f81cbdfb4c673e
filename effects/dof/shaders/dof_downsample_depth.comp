#version 460
// Depth of field, pass 0: the nearest-field and farthest-field radius of every 8 x 8 input-pixel
// tile, and the largest radius of the frame (for the dilation's reach). The caller's linear depth
// mapping already orients the circle of confusion, so the reversed-depth variant runs the same
// reduction.

#include "lum_common.h"
#include "dof_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_input_depth;
layout(set = 0, binding = 1000) uniform sampler LinearSampler;
layout(set = 0, binding = 2000, rg16f) writeonly uniform image2D rw_internal_radius;
layout(set = 0, binding = 2001, std430) buffer rw_internal_globals
{
    uint maxRadiusBits; // float bits; non-negative floats order like their bits
};

shared uint s_groupMax;

void main()
{
    if (gl_LocalInvocationIndex == 0u)
        s_groupMax = 0u;
    barrier();

    const ivec2 tile = ivec2(gl_GlobalInvocationID.xy);
    if (all(lessThan(tile, DofTileCount())))
    {
        float nearMax = 0.0;
        float farMax  = 0.0;
        const ivec2 base = tile * int(2u * kDofTileSize);
        for (int y = 0; y < int(2u * kDofTileSize); ++y)
        {
            for (int x = 0; x < int(2u * kDofTileSize); ++x)
            {
                const ivec2 pixel = base + ivec2(x, y);
                if (any(greaterThanEqual(pixel, ivec2(fullSize))))
                    continue;
                const float coc = DofCoc(texelFetch(sampler2D(r_input_depth, LinearSampler), pixel, 0).r);
                nearMax = max(nearMax, coc);
                farMax  = max(farMax, -coc);
            }
        }
        imageStore(rw_internal_radius, tile, vec4(nearMax, farMax, 0.0, 0.0));
        atomicMax(s_groupMax, floatBitsToUint(max(nearMax, farMax)));
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u && s_groupMax != 0u)
        atomicMax(maxRadiusBits, s_groupMax);
}
