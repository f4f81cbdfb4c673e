#version 460
// Ambient occlusion, native output: re-interleaves the layers, each pixel taking its own layer's
// texel (at the lowest quality only layers 0 and 1 exist; a pixel takes the one of its column).
// Only the red channel of the output changes.

#include "trufo_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2DArray g_SsaoBufferPing;
layout(set = 0, binding = 2000, rgba8) uniform image2D g_RwOutput;

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, OutputSize())))
        return;
    const uint  layer = PassCount() == 2u ? uint(pixel.x & 1) : uint(pixel.x & 1) + 2u * uint(pixel.y & 1);
    const ivec2 texel = min(pixel >> 1, SsaoSize() - 1);
    vec4        value = imageLoad(g_RwOutput, pixel);
    value.r           = texelFetch(g_SsaoBufferPing, ivec3(texel, layer), 0).r;
    imageStore(g_RwOutput, pixel, value);
}
