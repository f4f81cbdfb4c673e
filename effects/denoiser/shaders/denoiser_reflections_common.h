#ifndef DENOISER_REFLECTIONS_COMMON_H
#define DENOISER_REFLECTIONS_COMMON_H

// What the three reflection passes share: the constant block, the tile list (one 8 x 8 tile per
// group, numbered across both group dimensions) and the decoding of the G-buffer inputs.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_tile_lists.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 3000, std140) uniform cbDenoiserReflections
{
    mat4  invProjection;
    mat4  invView;
    mat4  prevViewProjection;
    uvec2 renderSize;
    vec2  inverseRenderSize;
    vec2  motionVectorScale;
    float normalsUnpackMul;
    float normalsUnpackAdd;
    uint  isRoughnessPerceptual;
    float temporalStabilityFactor;
    float roughnessThreshold;
};

layout(set = 0, binding = 2005, std430) readonly buffer rw_denoiser_tile_list
{
    uint tileEntries[];
};

const float kMaxSampleCount = 32.0;

// The pixel this invocation handles and its tile; false past the window (the window's edge, or a
// padding entry past the listed tiles).
bool TilePixel(out ivec2 pixel, out ivec2 tile)
{
    const uint  group  = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    const uint  entry  = tileEntries[group];
    const uvec2 corner = uvec2(LUM_TILE_X(entry), LUM_TILE_Y(entry));
    tile               = ivec2(corner / LUM_REFLECTION_TILE_SIZE);
    pixel              = ivec2(corner) + ivec2(gl_LocalInvocationID.xy);
    return all(lessThan(uvec2(pixel), renderSize));
}

float Luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

bool IsFinite(vec4 v) { return !any(isnan(v)) && !any(isinf(v)); }

vec3 UnpackNormal(vec3 stored) { return normalize(stored * normalsUnpackMul + normalsUnpackAdd); }

float LinearRoughness(float stored) { return isRoughnessPerceptual != 0u ? stored * stored : stored; }

vec2 PixelUV(ivec2 pixel) { return (vec2(pixel) + 0.5) * inverseRenderSize; }

vec4 ClipFromUV(vec2 uv, float depth) { return vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0); }

// Distance along the view axis of a depth-buffer value; not finite for the far plane of an
// infinite projection, which marks the sky.
float ViewDepth(float depth)
{
    // invProjection * (0, 0, depth, 1): only the z and w rows matter.
    const float z = invProjection[2][2] * depth + invProjection[3][2];
    const float w = invProjection[2][3] * depth + invProjection[3][3];
    return abs(z / w);
}

// max(cos, 0)^32, the normal-similarity weight.
float NormalWeight(vec3 a, vec3 b)
{
    float c = max(dot(a, b), 0.0);
    c *= c;
    c *= c;
    c *= c;
    c *= c;
    return c * c;
}

bool IsSurface(float viewDepth) { return !isnan(viewDepth) && !isinf(viewDepth) && viewDepth > 0.0; }

vec3 WorldPosition(vec2 uv, float depth)
{
    const vec4 view = invProjection * ClipFromUV(uv, depth);
    return (invView * vec4(view.xyz / view.w, 1.0)).xyz;
}

vec2 PreviousUV(vec3 world, out float previousDepth)
{
    const vec4 clip = prevViewProjection * vec4(world, 1.0);
    previousDepth   = clip.z / clip.w;
    const vec2 ndc  = clip.xy / clip.w;
    return vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
}

#endif // DENOISER_REFLECTIONS_COMMON_H
