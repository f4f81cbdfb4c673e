#version 460
// Ambient occlusion, depth preparation: linear view depths of the four deinterleaved layers, one
// texel of every layer per invocation. With TRUFO_MIPS the three coarser levels follow, built from
// the group's level-0 texels in shared memory.

#include "trufo_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D g_DepthIn;
#if TRUFO_MIPS
layout(set = 0, binding = 2000, r16f) writeonly uniform image2DArray g_RwDepthMips[4];
shared float s_depth[4][8][8];
#else
layout(set = 0, binding = 2000, r16f) writeonly uniform image2DArray g_RwDeinterleavedDepth;
#endif

void main()
{
    const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size  = SsaoSize();
    const ivec2 last  = DepthSize() - 1;
    float       z[4];
    for (uint layer = 0u; layer < 4u; ++layer)
    {
        const ivec2 pixel = clamp(LayerPixel(texel, layer), ivec2(0), last);
        z[layer]          = LinearViewZ(texelFetch(g_DepthIn, pixel, 0).r);
    }
#if TRUFO_MIPS
    const ivec2 local = ivec2(gl_LocalInvocationID.xy);
    for (uint layer = 0u; layer < 4u; ++layer)
    {
        s_depth[layer][local.y][local.x] = z[layer];
        if (all(lessThan(texel, size)))
            imageStore(g_RwDepthMips[0], ivec3(texel, layer), vec4(z[layer]));
    }
    barrier();
    // Level m holds the mean of the level-0 texels of its 2^m x 2^m block; positions past the edge
    // repeat the last texel. A group covers whole blocks up to level 3.
    const ivec2 origin = texel - local;
    for (int mip = 1; mip < 4; ++mip)
    {
        const int stride = 1 << mip;
        if ((local.x % stride) != 0 || (local.y % stride) != 0)
            continue;
        const ivec2 mipTexel = texel >> mip;
        if (any(greaterThanEqual(mipTexel, max(size >> mip, ivec2(1)))))
            continue;
        for (uint layer = 0u; layer < 4u; ++layer)
        {
            float sum = 0.0;
            for (int j = 0; j < stride; ++j)
                for (int i = 0; i < stride; ++i)
                {
                    const ivec2 child = min(texel + ivec2(i, j), size - 1) - origin;
                    sum += s_depth[layer][child.y][child.x];
                }
            imageStore(g_RwDepthMips[mip], ivec3(mipTexel, layer), vec4(sum / float(stride * stride)));
        }
    }
#else
    if (any(greaterThanEqual(texel, size)))
        return;
    for (uint layer = 0u; layer < 4u; ++layer)
        imageStore(g_RwDeinterleavedDepth, ivec3(texel, layer), vec4(z[layer]));
#endif
}
