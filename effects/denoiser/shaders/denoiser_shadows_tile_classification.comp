#version 460
// Shadows, pass 2 of 5: one group per 8 x 4 tile. Each pixel reprojects its history (the first
// filter pass's output of the last frame) by its motion vector, keeps it where the previous depth
// matches the surface's depth reprojected into the last frame, clips it to the 3 x 3
// neighbourhood's visibility mean +- sigma, and blends this frame's visibility in by 1 / history
// length. Moments (mean, mean of squares, history length) are accumulated the same way; the
// variance comes from them once the history is four frames long, from the neighbourhood before.
// A tile whose pixels all agree, with each other and with their histories, is marked uniform:
// the filters leave it as it is. LUM_DENOISER_INVERTED_DEPTH: the far plane is at depth 0.

#include "lum_common.h"
#include "denoiser_shadows_common.h"

#ifndef LUM_DENOISER_INVERTED_DEPTH
#define LUM_DENOISER_INVERTED_DEPTH 0
#endif

layout(local_size_x = 8, local_size_y = 4) in;

layout(set = 0, binding = 3000, std140) uniform cb1DenoiserShadows
{
    vec3  fEye;
    int   iFirstFrame;
    ivec2 iBufferDimensions;
    vec2  fInvBufferDimensions;
    vec2  fMotionVectorScale;
    vec2  normalsUnpackMul_unpackAdd;
    mat4  fProjectionInverse;
    mat4  fReprojectionMatrix;
    mat4  fViewProjectionInverse;
};

layout(set = 0, binding = 0) uniform texture2D r_depth;
layout(set = 0, binding = 1) uniform texture2D r_velocity;
layout(set = 0, binding = 2) uniform texture2D r_normal;
layout(set = 0, binding = 3) uniform texture2D r_history;
layout(set = 0, binding = 4) uniform texture2D r_previous_depth;
layout(set = 0, binding = 5) uniform texture2D r_previous_moments;
layout(set = 0, binding = 1000) uniform sampler s_LinearSampler;

layout(set = 0, binding = 2001, rg16f) writeonly uniform image2D rw_reprojection_results;
layout(set = 0, binding = 2002, r11f_g11f_b10f) writeonly uniform image2D rw_current_moments;
layout(set = 0, binding = 2000, std430) writeonly buffer rw_tile_metadata
{
    uint tileMetadata[];
};
layout(set = 0, binding = 2003, std430) readonly buffer rw_raytracer_result
{
    uint tileMasks[];
};

const float kMaxHistoryLength = 32.0;
const float kFarDepth         = LUM_DENOISER_INVERTED_DEPTH != 0 ? 0.0 : 1.0;

shared uint s_uniform;
shared uint s_visibleCount;

float Visibility(ivec2 pixel)
{
    const uvec2 p = uvec2(clamp(pixel, ivec2(0), iBufferDimensions - 1));
    return VisibilityFromMask(tileMasks[TileIndex(p, uvec2(iBufferDimensions))], p);
}

void main()
{
    const ivec2 pixel  = ivec2(gl_WorkGroupID.xy * kTileSize + gl_LocalInvocationID.xy);
    const bool  inside = all(lessThan(pixel, iBufferDimensions));
    if (gl_LocalInvocationIndex == 0u)
    {
        s_uniform      = 1u;
        s_visibleCount = 0u;
    }
    barrier();

    if (inside)
    {
        const float visibility = Visibility(pixel);
        float sum = 0.0, sumSquares = 0.0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
            {
                const float v = Visibility(pixel + ivec2(i, j));
                sum += v;
                sumSquares += v * v;
            }
        const float localMean     = sum / 9.0;
        const float localVariance = max(sumSquares / 9.0 - localMean * localMean, 0.0);

        const float depth      = texelFetch(r_depth, pixel, 0).r;
        const vec2  uv         = (vec2(pixel) + 0.5) * fInvBufferDimensions;
        const vec2  previousUV = uv + texelFetch(r_velocity, pixel, 0).xy * fMotionVectorScale;
        const ivec2 previous   = ivec2(floor(previousUV * vec2(iBufferDimensions)));
        bool        valid      = iFirstFrame == 0 && depth != kFarDepth && all(greaterThanEqual(previous, ivec2(0))) &&
                         all(lessThan(previous, iBufferDimensions));

        vec3  moments = vec3(0.0);
        float history = 0.0;
        if (valid)
        {
            const vec4  clip     = fReprojectionMatrix * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
            const float expected = ViewDepth(fProjectionInverse, clip.z / clip.w);
            const float found    = ViewDepth(fProjectionInverse, texelFetch(r_previous_depth, previous, 0).r);
            moments              = texelFetch(r_previous_moments, previous, 0).rgb;
            history              = textureLod(sampler2D(r_history, s_LinearSampler), previousUV, 0.0).r;
            // Comparisons with NaN fail: an unwritten or corrupt history is dropped here.
            valid = abs(found - expected) <= 0.05 * expected && moments.z >= 1.0 && IsFinite(vec4(moments, history));
        }

        const float length      = valid ? min(moments.z + 1.0, kMaxHistoryLength) : 1.0;
        const float share       = 1.0 / length;
        const float momentShare = max(share, 0.2);
        const vec2  newMoments  = valid ? mix(moments.xy, vec2(visibility, visibility * visibility), momentShare)
                                        : vec2(visibility, visibility * visibility);
        const float variance    = length >= 4.0 ? max(newMoments.y - newMoments.x * newMoments.x, 0.0) : localVariance;
        const float sigma       = sqrt(localVariance);
        const float clipped     = clamp(history, localMean - sigma, localMean + sigma);
        const float accumulated = valid ? mix(clipped, visibility, max(share, 0.1)) : visibility;

        imageStore(rw_reprojection_results, pixel, vec4(accumulated, variance, 0.0, 0.0));
        imageStore(rw_current_moments, pixel, vec4(newMoments, length, 0.0));
        if (abs(accumulated - visibility) > 1.0 / 256.0)
            atomicAnd(s_uniform, 0u);
        if (visibility > 0.5)
            atomicAdd(s_visibleCount, 1u);
    }
    barrier();

    if (gl_LocalInvocationIndex == 0u)
    {
        const uvec2 size   = uvec2(iBufferDimensions);
        const uvec2 extent = min(kTileSize, size - gl_WorkGroupID.xy * kTileSize);
        const uint  pixels = extent.x * extent.y;
        const bool  agree  = s_visibleCount == 0u || s_visibleCount == pixels;
        tileMetadata[gl_WorkGroupID.y * TileCountX(size) + gl_WorkGroupID.x] = s_uniform != 0u && agree ? kTileUniform : 0u;
    }
}
