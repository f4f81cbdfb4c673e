#version 460
// Sharpening of the accumulated colour into the output.

#extension GL_EXT_samplerless_texture_functions : require

#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 3001, std140) uniform cbKSHP
{
    uvec4 kshpConfig; // x: attenuation (float bits), y: the same as two halves
};

layout(set = 0, binding = 0) uniform texture2D r_input_exposure;
layout(set = 0, binding = 1) uniform texture2D r_kshp_input;
layout(set = 0, binding = 2002) uniform writeonly image2D rw_upscaled_output;

void main()
{
    // One group covers 16 x 16 pixels as four 8 x 8 quadrants.
    const ivec2 base = ivec2(gl_WorkGroupID.xy) * 16 + ivec2(gl_LocalInvocationID.xy);
    for (int q = 0; q < 4; ++q)
    {
        const ivec2 pixel = base + ivec2(q & 1, q >> 1) * 8;
        if (all(lessThan(pixel, iDisplaySize)))
            imageStore(rw_upscaled_output, pixel, vec4(texelFetch(r_kshp_input, pixel, 0).rgb, 1.0));
    }
}
