#version 460
// Ambient occlusion, downsampled output: a 5 x 5 bilateral upsample of the layers seen as one
// half-resolution grid (grid point q stands for pixel 2 q). Each tap is weighted by its distance,
// exp(-d^2 / sigma^2) in grid units, and by its depth against the pixel's, exp(-|dz| / (s z));
// TRUFO_SMART adds the normal agreement with the nearest grid point, max(0, n.n')^4. Only the
// red channel of the output changes.

#include "trufo_common.h"

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0) uniform texture2D g_DepthIn;
layout(set = 0, binding = 1) uniform texture2DArray g_SsaoBufferPing;
layout(set = 0, binding = 2) uniform texture2DArray g_DeinterleavedDepth;
#if TRUFO_SMART
layout(set = 0, binding = 3) uniform texture2DArray g_DeinterleavedNormals;
#endif
layout(set = 0, binding = 2000, rgba8) uniform image2D g_RwOutput;

ivec3 GridTexel(ivec2 q)
{
    const uint layer = PassCount() == 2u ? uint(q.x & 1) : uint(q.x & 1) + 2u * uint(q.y & 1);
    return ivec3(q >> 1, layer);
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, OutputSize())))
        return;
    const ivec2 gridLast = SsaoSize() * 2 - 1;
    const ivec2 centre   = min(pixel >> 1, gridLast);
    const float z        = LinearViewZ(texelFetch(g_DepthIn, pixel, 0).r);
    const float sigmaSq  = max(BilateralSigmaSquared(), 1.0e-4);
    const float depthTolerance = max(BilateralSimilarityDistanceSigma(), 1.0e-4) * z;
#if TRUFO_SMART
    const vec3 centreNormal = texelFetch(g_DeinterleavedNormals, GridTexel(centre), 0).xyz;
#endif
    float sum = 0.0, weight = 0.0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i)
        {
            const ivec2 q       = clamp(centre + ivec2(i, j), ivec2(0), gridLast);
            const ivec3 texel   = GridTexel(q);
            const vec2  offset  = (vec2(q * 2) - vec2(pixel)) * 0.5;
            const float tapZ    = texelFetch(g_DeinterleavedDepth, texel, 0).r;
            float       w       = exp(-dot(offset, offset) / sigmaSq) * exp(-abs(tapZ - z) / max(depthTolerance, 1.0e-6));
#if TRUFO_SMART
            const float agreement = max(dot(centreNormal, texelFetch(g_DeinterleavedNormals, texel, 0).xyz), 0.0);
            w *= agreement * agreement * agreement * agreement;
#endif
            sum += w * texelFetch(g_SsaoBufferPing, texel, 0).r;
            weight += w;
        }
    vec4 value = imageLoad(g_RwOutput, pixel);
    value.r    = weight > 1.0e-6 ? sum / weight : texelFetch(g_SsaoBufferPing, GridTexel(centre), 0).r;
    imageStore(g_RwOutput, pixel, value);
}
