#version 460
// Ambient occlusion, edge-aware blur of the visibility, TRUFO_BLUR_PASSES iterations in one
// dispatch. A group loads 64 x 48 texels of one layer into shared memory and runs every iteration
// there: each texel averages itself with its four neighbours, each neighbour weighted by how close
// its depth is, relative to the texel's, against 1 - sharpness. Texels outside the image take no
// part. Each iteration spoils one more ring of the loaded block, so a group writes its centre
// (64 - 2 b) x (48 - 2 b) texels, which see the same neighbourhood as a blur of the whole layer.

#include "trufo_common.h"

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0) uniform texture2DArray g_SsaoBufferPing;
layout(set = 0, binding = 1) uniform texture2DArray g_DeinterleavedDepth;
layout(set = 0, binding = 2000, rg8) writeonly uniform image2DArray g_RwSsaoBufferPong;

const int kBlockW = 64;
const int kBlockH = 48;
const int kPasses = TRUFO_BLUR_PASSES;

shared float s_visibility[2][kBlockH][kBlockW];

void main()
{
    const uint  layer  = gl_WorkGroupID.z;
    const ivec2 size   = SsaoSize();
    const ivec2 origin = ivec2(gl_WorkGroupID.xy) * ivec2(kBlockW - 2 * kPasses, kBlockH - 2 * kPasses) - kPasses;
    const int   thread = int(gl_LocalInvocationIndex);
    const float tolerance = max(InvSharpness(), 1.0e-3);

    for (int index = thread; index < kBlockW * kBlockH; index += 256)
    {
        const ivec2 local = ivec2(index % kBlockW, index / kBlockW);
        const ivec2 texel = clamp(origin + local, ivec2(0), size - 1);
        s_visibility[0][local.y][local.x] = texelFetch(g_SsaoBufferPing, ivec3(texel, layer), 0).r;
    }
    barrier();

    const ivec2 steps[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
    for (int pass = 0; pass < kPasses; ++pass)
    {
        const int source = pass & 1;
        for (int index = thread; index < kBlockW * kBlockH; index += 256)
        {
            const ivec2 local = ivec2(index % kBlockW, index / kBlockW);
            const ivec2 texel = origin + local;
            float       value = s_visibility[source][local.y][local.x];
            if (all(greaterThanEqual(texel, ivec2(0))) && all(lessThan(texel, size)))
            {
                const float z      = texelFetch(g_DeinterleavedDepth, ivec3(texel, layer), 0).r;
                float       sum    = value;
                float       weight = 1.0;
                for (int n = 0; n < 4; ++n)
                {
                    const ivec2 other = local + steps[n];
                    const ivec2 otherTexel = texel + steps[n];
                    if (any(lessThan(other, ivec2(0))) || other.x >= kBlockW || other.y >= kBlockH || any(lessThan(otherTexel, ivec2(0))) ||
                        any(greaterThanEqual(otherTexel, size)))
                        continue;
                    const float otherZ = texelFetch(g_DeinterleavedDepth, ivec3(otherTexel, layer), 0).r;
                    const float w      = clamp(1.0 - abs(otherZ - z) / max(z * tolerance, 1.0e-6), 0.0, 1.0);
                    sum += w * s_visibility[source][other.y][other.x];
                    weight += w;
                }
                value = sum / weight;
            }
            s_visibility[1 - source][local.y][local.x] = value;
        }
        barrier();
    }

    for (int index = thread; index < kBlockW * kBlockH; index += 256)
    {
        const ivec2 local = ivec2(index % kBlockW, index / kBlockW);
        const ivec2 texel = origin + local;
        if (any(lessThan(local, ivec2(kPasses))) || local.x >= kBlockW - kPasses || local.y >= kBlockH - kPasses ||
            any(greaterThanEqual(texel, size)))
            continue;
        imageStore(g_RwSsaoBufferPong, ivec3(texel, layer), vec4(s_visibility[kPasses & 1][local.y][local.x], 0.0, 0.0, 0.0));
    }
}
