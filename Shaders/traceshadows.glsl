#version 460
#extension GL_EXT_ray_query : require
#extension GL_EXT_samplerless_texture_functions : require

// Shadow rays for the tiles the classifier queued: one 8 x 4 group per work-queue record, one
// invocation per pixel. A pixel of the record's ray mask traces toward the sun, jittered inside
// its disc by blue noise; a hit sets the pixel's bit in the tile's ray-hit word (set = shadowed).
// Groups are numbered over two dimensions (lum_tile_lists.h); those past the queued count return.

#include "lum_tile_lists.h"

#ifndef FAR_DEPTH
#define FAR_DEPTH 1.0
#endif

layout(local_size_x = 8, local_size_y = 4) in;

layout(set = 0, binding = 3000, std140) uniform TraceConstants
{
    vec4  textureSize;      // w, h, 1 / w, 1 / h
    vec3  lightDir;         // the direction the light travels; zero: no light, all lit
    float sunSizeLightSpace;
    vec4  unused;
    float rayTMin;
    float useRecordMaxT;
    float noiseOffset;
    float tanHalfSunAngle;
    mat4  inverseViewProjection;
};

layout(set = 0, binding = 0, std430) readonly buffer WorkQueue { uvec4 records[]; };
layout(set = 0, binding = 1) uniform texture2D DepthBuffer;
layout(set = 0, binding = 2) uniform texture2D NormalBuffer;
layout(set = 0, binding = 3) uniform texture2D BlueNoise;
layout(set = 0, binding = 4) uniform accelerationStructureEXT Scene;
layout(set = 0, binding = 5, std430) readonly buffer WorkQueueCount { uint queuedTiles[]; };
layout(set = 0, binding = 2000, r32ui) uniform uimage2D RayHits;

// Beyond any scene; also caps the classifier's unbounded distance, a float the ray query takes.
const float kMaxRayDistance = 1.0e7;
// Lifts the origin off its own surface, in units of the distance to the camera plane's w.
const float kNormalOffset = 1.0e-3;
const float kTwoPi = 6.28318530718;

// Any unit vector perpendicular to n, then the third of the frame.
void Basis(vec3 n, out vec3 t, out vec3 b)
{
    t = normalize(abs(n.z) < 0.999 ? cross(vec3(0.0, 0.0, 1.0), n) : cross(vec3(1.0, 0.0, 0.0), n));
    b = cross(n, t);
}

void TraceOpaqueOnly()
{
    const uint count = queuedTiles[0];
    const uint item  = LUM_INDIRECT_ITEM(gl_WorkGroupID.x, gl_WorkGroupID.y, count);
    if (item >= count)
        return;
    const uvec4 record = records[item];
    const uvec2 tile   = uvec2(LUM_TILE_X(record.x), LUM_TILE_Y(record.x));
    const uvec2 local  = gl_LocalInvocationID.xy;
    const uint  bit    = LUM_SHADOW_PIXEL_BIT(local.x, local.y);
    const uvec2 pixel  = tile * uvec2(LUM_SHADOW_TILE_WIDTH, LUM_SHADOW_TILE_HEIGHT) + local;
    if ((record.y & bit) == 0u || any(greaterThanEqual(pixel, uvec2(textureSize.xy))))
        return;
    if (dot(lightDir, lightDir) == 0.0)
        return;

    const float depth = texelFetch(DepthBuffer, ivec2(pixel), 0).r;
    if (depth == FAR_DEPTH)
        return;
    const vec2  uv     = (vec2(pixel) + 0.5) * textureSize.zw;
    const vec4  clip   = vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    const vec4  world  = inverseViewProjection * clip;
    const vec3  normal = normalize(texelFetch(NormalBuffer, ivec2(pixel), 0).xyz * 2.0 - 1.0);
    const vec3  origin = world.xyz / world.w + normal * (kNormalOffset * max(1.0, abs(1.0 / world.w)));

    // A point of the sun's disc: blue noise advanced by the frame's golden-ratio step.
    const vec2  noise = fract(texelFetch(BlueNoise, ivec2(pixel & 127u), 0).rg + noiseOffset);
    const vec3  toSun = normalize(-lightDir);
    vec3        t, b;
    Basis(toSun, t, b);
    const float radius    = sqrt(noise.x) * tanHalfSunAngle;
    const float angle     = kTwoPi * noise.y;
    const vec3  direction = normalize(toSun + (t * cos(angle) + b * sin(angle)) * radius);
    const float tMax      = useRecordMaxT != 0.0 ? min(uintBitsToFloat(record.w), kMaxRayDistance) : kMaxRayDistance;

    rayQueryEXT query;
    rayQueryInitializeEXT(query, Scene, gl_RayFlagsOpaqueEXT | gl_RayFlagsTerminateOnFirstHitEXT, 0xFF, origin, rayTMin, direction,
                          max(tMax, rayTMin));
    while (rayQueryProceedEXT(query))
    {
    }
    if (rayQueryGetIntersectionTypeEXT(query, true) != gl_RayQueryCommittedIntersectionNoneEXT)
        imageAtomicOr(RayHits, ivec2(tile), bit);
}
