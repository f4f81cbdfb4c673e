#version 460
// This frame's blue-noise texture: for every texel of the 128 x 128 tile, sample frameIndex (mod
// 256) of the scrambled Sobol sequence in dimensions 0 and 1, one byte each. The scrambling makes
// each sample's image over the tile blue noise; successive frames walk the Sobol points.

#include "glnt_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 10) uniform utexture2D r_sobol_buffer;
layout(set = 0, binding = 11) uniform utexture2D r_scrambling_tile_buffer;
layout(set = 0, binding = 2003, rg8) writeonly uniform image2D rw_blue_noise_texture;

uint TableValue(utexture2D table, uint width, uint index) { return texelFetch(table, ivec2(index % width, index / width), 0).r; }

void main()
{
    const uvec2 texel  = gl_GlobalInvocationID.xy;
    const uint  tile   = texel.x * 128u + texel.y;
    const uint  sample_ = frameIndex & 255u;
    vec2        value;
    for (uint d = 0u; d < 2u; ++d)
    {
        const uint v = TableValue(r_sobol_buffer, 256u, sample_ * 256u + d) ^ TableValue(r_scrambling_tile_buffer, 512u, tile * 8u + d);
        // Byte ((v + 0.5) / 256) * 255, truncated: stored exactly as that byte over 255.
        const uint bytes = uint((float(v) + 0.5) / 256.0 * 255.0);
        value[d]         = float(bytes) / 255.0;
    }
    imageStore(rw_blue_noise_texture, ivec2(texel), vec4(value, 0.0, 0.0));
}
