#version 460
// Shadows, passes 3 to 5: one step of an edge-avoiding a-trous wavelet filter (the 3 x 3
// binomial kernel with its taps LUM_DENOISER_FILTER_STEP pixels apart; the three passes use steps
// 1, 2 and 4, together a 15 x 15 footprint). Taps are weighted by view-depth similarity (relative difference against
// fDepthSimilaritySigma per pixel of distance), by normal similarity, and by how far their
// visibility is from the centre's against the centre's standard deviation. The variance is
// filtered with the squared weights. Uniform tiles pass through unchanged.

#include "lum_common.h"
#include "denoiser_shadows_common.h"

#ifndef LUM_DENOISER_FILTER_STEP
#define LUM_DENOISER_FILTER_STEP 1
#endif

layout(local_size_x = 8, local_size_y = 4) in;

layout(set = 0, binding = 3000, std140) uniform cb2DenoiserShadows
{
    mat4  fProjectionInverse;
    vec2  fInvBufferDimensions;
    vec2  normalsUnpackMul_unpackAdd;
    ivec2 iBufferDimensions;
    float fDepthSimilaritySigma;
    float padding;
};

layout(set = 0, binding = 0) uniform texture2D r_depth;
layout(set = 0, binding = 1) uniform texture2D r_normal;
layout(set = 0, binding = 2) uniform texture2D r_filter_input;

#if LUM_DENOISER_FILTER_STEP == 4
layout(set = 0, binding = 2001) writeonly uniform image2D rw_filter_output;
#define FILTER_OUTPUT rw_filter_output
#else
layout(set = 0, binding = 2001, rg16f) writeonly uniform image2D rw_history;
#define FILTER_OUTPUT rw_history
#endif

layout(set = 0, binding = 2000, std430) readonly buffer rw_tile_metadata
{
    uint tileMetadata[];
};

const float kKernel[2] = float[2](0.5, 0.25);

vec3 Normal(ivec2 pixel)
{
    return normalize(texelFetch(r_normal, pixel, 0).xyz * normalsUnpackMul_unpackAdd.x + normalsUnpackMul_unpackAdd.y);
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iBufferDimensions)))
        return;
    const vec2 center = texelFetch(r_filter_input, pixel, 0).rg;
    if ((tileMetadata[TileIndex(uvec2(pixel), uvec2(iBufferDimensions))] & kTileUniform) != 0u)
    {
        imageStore(FILTER_OUTPUT, pixel, vec4(center, 0.0, 1.0));
        return;
    }

    const float viewDepth = ViewDepth(fProjectionInverse, texelFetch(r_depth, pixel, 0).r);
    const vec3  normal    = Normal(pixel);
    const float sigma     = 4.0 * sqrt(max(center.g, 0.0)) + 1e-3;
    const float depthSigma = max(fDepthSimilaritySigma, 1e-4) * 0.02;

    float sum = 0.0, sumVariance = 0.0, sumWeight = 0.0;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
        {
            const ivec2 q = pixel + ivec2(i, j) * LUM_DENOISER_FILTER_STEP;
            if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, iBufferDimensions)))
                continue;
            const vec2  tap      = texelFetch(r_filter_input, q, 0).rg;
            const float d        = ViewDepth(fProjectionInverse, texelFetch(r_depth, q, 0).r);
            const float distance = length(vec2(i, j)) * float(LUM_DENOISER_FILTER_STEP);
            const float relative = viewDepth > 0.0 && !isinf(viewDepth) ? abs(d - viewDepth) / viewDepth : abs(d - viewDepth);
            float weight         = kKernel[abs(i)] * kKernel[abs(j)];
            if (i != 0 || j != 0)
                weight *= exp(-relative / (depthSigma * distance)) * NormalWeight(Normal(q), normal) *
                          exp(-abs(tap.r - center.r) / sigma);
            if (IsFinite(vec4(tap, weight, 0.0)) && weight > 0.0)
            {
                sum += weight * tap.r;
                sumVariance += weight * weight * tap.g;
                sumWeight += weight;
            }
        }
    const vec2 filtered = sumWeight > 0.0 ? vec2(sum / sumWeight, sumVariance / (sumWeight * sumWeight)) : center;
    imageStore(FILTER_OUTPUT, pixel, vec4(filtered, 0.0, 1.0));
}
