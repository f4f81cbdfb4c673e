#version 460
// Shadow classification, one group per 8 x 4 tile (one invocation per pixel).
//
// Per pixel: sky is lit; a surface facing away from the light (N.L <= 0) is in shadow; otherwise,
// with shadow maps, the first cascade containing the point is tested with a 3 x 3 texel filter
// (occluded where the map's depth lies nearer than the point by more than blockerOffset, in the
// maps' own convention: inverted with the depth option). All nine occluded: in shadow. None: lit,
// and with bRejectLitPixels decided. Anything else, or no cascade containing the point, needs a
// ray. Without shadow maps every pixel facing the light
// needs a ray.
//
// A tile with more ray pixels than tileCutOff is appended to the work queue with its ray mask and
// the ray distance range; with bUseCascadesForRayT the rays end at twice the farthest blocker the
// maps showed, else at skyHeight. In a tile left out, pixels the filter saw mostly occluded count
// as shadowed. The ray-hit texel of every tile receives the decided pixels' shadow bits.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "lum_tile_lists.h"

#ifndef LUM_CLASSIFIER_DEPTH_INVERTED
#define LUM_CLASSIFIER_DEPTH_INVERTED 0
#endif
#ifndef LUM_CLASSIFIER_SHADOW_MAPS
#define LUM_CLASSIFIER_SHADOW_MAPS 1
#endif

layout(local_size_x = 8, local_size_y = 4) in;

layout(set = 0, binding = 3000, std140) uniform cbClassifier
{
    vec4  textureSizeAndInverse; // textureSize: w, h, 1 / w, 1 / h
    vec3  lightDir;
    float skyHeight;
    vec4  blockerOffset_cascadeSize_sunSizeLightSpace_pad;
    uvec4 cascadeCount_tileTolerance_pad_pad;
    vec4  bRejectLitPixels_bUseCascadesForRayT_normalsUnpackMul_unpackAdd;
    vec4  cascadeScale[4];
    vec4  cascadeOffset[4];
    mat4  viewToWorld;
    mat4  lightView;
    mat4  inverseLightView;
};

layout(set = 0, binding = 0) uniform texture2D r_input_depth;
layout(set = 0, binding = 1) uniform texture2D r_input_normal;
#if LUM_CLASSIFIER_SHADOW_MAPS
layout(set = 0, binding = 2) uniform texture2D r_input_shadowMap[4];
#endif

layout(set = 0, binding = 2002, r32ui) writeonly uniform uimage2D rwt2d_rayHitResults;
layout(set = 0, binding = 2000, std430) buffer rwsb_tiles { uvec4 tiles[]; };
layout(set = 0, binding = 2001, std430) buffer rwb_tileCount { uint tileCount[]; };

#if LUM_CLASSIFIER_DEPTH_INVERTED
const float kFarDepth = 0.0;
#else
const float kFarDepth = 1.0;
#endif

#if LUM_CLASSIFIER_SHADOW_MAPS
// Constant indices only: pixels of one group may pick different cascades, and this needs no
// non-uniform descriptor indexing from the device.
float FetchShadowMap(int cascade, ivec2 at)
{
    switch (cascade)
    {
    case 0: return texelFetch(r_input_shadowMap[0], at, 0).r;
    case 1: return texelFetch(r_input_shadowMap[1], at, 0).r;
    case 2: return texelFetch(r_input_shadowMap[2], at, 0).r;
    default: return texelFetch(r_input_shadowMap[3], at, 0).r;
    }
}

ivec2 ShadowMapSize(int cascade)
{
    switch (cascade)
    {
    case 0: return textureSize(r_input_shadowMap[0], 0);
    case 1: return textureSize(r_input_shadowMap[1], 0);
    case 2: return textureSize(r_input_shadowMap[2], 0);
    default: return textureSize(r_input_shadowMap[3], 0);
    }
}
#endif

shared uint s_rayMask;
shared uint s_shadowMask;      // decided pixels in shadow
shared uint s_mostlyShadowed;  // ray pixels the filter saw mostly occluded
shared uint s_maxRayT;         // float bits (non-negative, so unsigned order is float order)

void main()
{
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    const uvec2 local = gl_LocalInvocationID.xy;
    const uint  bit   = LUM_SHADOW_PIXEL_BIT(local.x, local.y);
    const uvec2 size  = uvec2(textureSizeAndInverse.xy);
    if (gl_LocalInvocationIndex == 0u)
    {
        s_rayMask        = 0u;
        s_shadowMask     = 0u;
        s_mostlyShadowed = 0u;
        s_maxRayT        = 0u;
    }
    barrier();

    const float blockerOffset = blockerOffset_cascadeSize_sunSizeLightSpace_pad.x;
    const bool  rejectLit     = bRejectLitPixels_bUseCascadesForRayT_normalsUnpackMul_unpackAdd.x != 0.0;
    const bool  boundRays     = bRejectLitPixels_bUseCascadesForRayT_normalsUnpackMul_unpackAdd.y != 0.0;
    const float unpackMul     = bRejectLitPixels_bUseCascadesForRayT_normalsUnpackMul_unpackAdd.z;
    const float unpackAdd     = bRejectLitPixels_bUseCascadesForRayT_normalsUnpackMul_unpackAdd.w;

    if (all(lessThan(pixel, size)))
    {
        const ivec2 ipixel = ivec2(pixel);
        const float depth  = texelFetch(r_input_depth, ipixel, 0).r;
        if (depth != kFarDepth)
        {
            const vec3 normal = normalize(texelFetch(r_input_normal, ipixel, 0).xyz * unpackMul + unpackAdd);
            if (dot(normal, -lightDir) <= 0.0)
                atomicOr(s_shadowMask, bit);
            else
            {
#if LUM_CLASSIFIER_SHADOW_MAPS
                const vec2 uv    = (vec2(pixel) + 0.5) * textureSizeAndInverse.zw;
                const vec4 world = viewToWorld * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
                const vec4 light = lightView * vec4(world.xyz / world.w, 1.0);
                const uint count = min(cascadeCount_tileTolerance_pad_pad.x, 4u);
                int  cascade     = -1;
                vec3 coord       = vec3(0.0);
                for (uint i = 0u; i < count && cascade < 0; ++i)
                {
                    const vec3 c = light.xyz * cascadeScale[i].xyz + cascadeOffset[i].xyz;
                    if (all(greaterThanEqual(c, vec3(0.0))) && all(lessThanEqual(c, vec3(1.0))))
                    {
                        cascade = int(i);
                        coord   = c;
                    }
                }
                if (cascade < 0)
                    atomicOr(s_rayMask, bit);
                else
                {
                    const ivec2 mapSize = ShadowMapSize(cascade);
                    const ivec2 centre  = ivec2(floor(coord.xy * vec2(mapSize)));
                    uint  occluded      = 0u;
                    float farthest      = 0.0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                        {
                            const ivec2 at      = clamp(centre + ivec2(dx, dy), ivec2(0), mapSize - 1);
                            const float blocker = FetchShadowMap(cascade, at);
#if LUM_CLASSIFIER_DEPTH_INVERTED
                            const float gap = blocker - coord.z; // the maps are inverted too: nearer is larger
#else
                            const float gap = coord.z - blocker;
#endif
                            if (gap > blockerOffset)
                            {
                                ++occluded;
                                farthest = max(farthest, gap / abs(cascadeScale[cascade].z));
                            }
                        }
                    if (occluded == 9u)
                        atomicOr(s_shadowMask, bit);
                    else if (occluded == 0u && rejectLit)
                    {
                    }
                    else
                    {
                        atomicOr(s_rayMask, bit);
                        if (occluded >= 5u)
                            atomicOr(s_mostlyShadowed, bit);
                        // A ray pixel without a blocker in view leaves its ray unbounded.
                        atomicMax(s_maxRayT, floatBitsToUint(occluded > 0u ? 2.0 * farthest : skyHeight));
                    }
                }
#else
                atomicOr(s_rayMask, bit);
#endif
            }
        }
    }
    barrier();

    if (gl_LocalInvocationIndex == 0u)
    {
        const uint rayMask = s_rayMask;
        const bool queued  = uint(bitCount(rayMask)) > cascadeCount_tileTolerance_pad_pad.y;
        uint       hits    = s_shadowMask;
        if (queued)
        {
            const uint  slot = atomicAdd(tileCount[0], 1u);
            const float maxT = (LUM_CLASSIFIER_SHADOW_MAPS != 0 && boundRays && s_maxRayT != 0u) ? uintBitsToFloat(s_maxRayT) : skyHeight;
            tiles[slot]      = uvec4(LUM_PACK_TILE(gl_WorkGroupID.x, gl_WorkGroupID.y), rayMask, floatBitsToUint(0.0), floatBitsToUint(maxT));
        }
        else
            hits |= s_mostlyShadowed;
        imageStore(rwt2d_rayHitResults, ivec2(gl_WorkGroupID.xy), uvec4(hits));
    }
}
