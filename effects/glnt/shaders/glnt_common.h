#ifndef GLNT_COMMON_H
#define GLNT_COMMON_H

// What the five Glnt passes share: the constant block, the depth conventions and the decoding of
// the G-buffer inputs.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "lum_tile_lists.h"

#ifndef LUM_GLNT_DEPTH_INVERTED
#define LUM_GLNT_DEPTH_INVERTED 0 // 1: the depth buffer holds 1 near, 0 far
#endif

// Matrices are column-major and transform column vectors.
layout(set = 0, binding = 3000, std140) uniform cbGLNT
{
    mat4  invViewProjection;
    mat4  projection;
    mat4  invProjection;
    mat4  viewMatrix;
    mat4  invView;
    mat4  prevViewProjection;
    uint  renderWidth;
    uint  renderHeight;
    float inverseRenderWidth;
    float inverseRenderHeight;
    float normalsUnpackMul;
    float normalsUnpackAdd;
    uint  roughnessChannel;
    uint  isRoughnessPerceptual;
    float iblFactor;
    float temporalStabilityFactor;
    float depthBufferThickness;
    float roughnessThreshold;
    float temporalVarianceThreshold;
    uint  frameIndex;
    uint  maxTraversalIterations;
    uint  minTraversalOccupancy;
    uint  mostDetailedMip;
    uint  samplesPerQuad;
    uint  temporalVarianceGuidedTracingEnabled;
};

// Ray counter words (16 bytes): live counts the classifier appends to, and the snapshots the
// indirect-argument pass takes of them before zeroing the live counts.
#define GLNT_COUNTER_RAYS 0u
#define GLNT_COUNTER_TILES 1u
#define GLNT_COUNTER_RAYS_SNAPSHOT 2u
#define GLNT_COUNTER_TILES_SNAPSHOT 3u

// The hierarchy holds at most this many mips (mip 0 is the depth itself).
#define GLNT_MAX_MIPS 7u
// A miss reflects the environment, infinitely far: the denoiser reads the hit distance for its
// parallax, so a miss reports a distance far beyond the scene.
#define GLNT_MISS_DISTANCE 10000.0

uvec2 RenderSize() { return uvec2(renderWidth, renderHeight); }

// Depth mapped so that smaller is closer in both depth conventions: the hierarchy's closest value
// is then always the minimum of this "nearness" distance.
float ClosestFirst(float depth)
{
#if LUM_GLNT_DEPTH_INVERTED
    return 1.0 - depth;
#else
    return depth;
#endif
}

// The closer of two depth-buffer values, and a value behind everything.
#if LUM_GLNT_DEPTH_INVERTED
float Closest(float a, float b) { return max(a, b); }
const float kNeutral = -3.0e38;
#else
float Closest(float a, float b) { return min(a, b); }
const float kNeutral = 3.0e38;
#endif

bool IsSky(float depth)
{
#if LUM_GLNT_DEPTH_INVERTED
    return depth <= 0.0;
#else
    return depth >= 1.0;
#endif
}

float LinearRoughness(float stored) { return isRoughnessPerceptual != 0u ? stored * stored : stored; }

vec3 UnpackNormal(vec3 stored) { return normalize(stored * normalsUnpackMul + normalsUnpackAdd); }

vec2 PixelUV(uvec2 pixel) { return (vec2(pixel) + 0.5) * vec2(inverseRenderWidth, inverseRenderHeight); }

vec3 ViewPosition(vec2 uv, float depth)
{
    const vec4 view = invProjection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    return view.xyz / view.w;
}

// (uv, depth) of a view-space point.
vec3 ScreenPosition(vec3 view)
{
    const vec4 clip = projection * vec4(view, 1.0);
    const vec3 ndc  = clip.xyz / clip.w;
    return vec3(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5, ndc.z);
}

vec3 WorldDirection(vec3 viewDirection) { return (invView * vec4(viewDirection, 0.0)).xyz; }

float Luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

#endif // GLNT_COMMON_H
