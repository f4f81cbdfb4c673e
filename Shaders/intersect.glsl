#version 460
// Reflection rays of the classifier's screen-space list (USE_SSR), one ray per invocation, 64 per
// group, groups laid out by the indirect arguments at byte 0 (lum_tile_lists.h).
//
// A ray leaves its pixel in a direction drawn from the GGX distribution of visible normals with the
// frame's blue noise, and is marched through the depth hierarchy (nearest depth per cell): it
// climbs a level while it stays in front of a cell's nearest surface and descends where it may
// cross one, until it crosses the depth of a single pixel. A hit takes last frame's colour at the
// hit's reprojected position, faded towards the environment near the screen border; a miss, a
// hit on a surface seen from behind or a ray that leaves the screen takes the prefiltered
// environment. Radiance alpha holds the hit distance for the denoiser's reprojection. Pixels the
// ray entry flags as copies get the same result; the tile's hit counter counts hits and misses.
#extension GL_EXT_samplerless_texture_functions : require

#include "lum_tile_lists.h"

#if !defined(USE_SSR)
#error intersect.glsl holds the screen-space variant only
#endif

layout(local_size_x = 64) in;

layout(set = 0, binding = 3000, std140) uniform cbKrfFrame
{
    mat4  invViewProjection;
    mat4  projection;
    mat4  invProjection;
    mat4  viewMatrix;
    mat4  invView;
    mat4  prevViewProjection;
    mat4  prevView;
    uint  frameIndex;
    uint  maxTraversalIntersections;
    uint  minTraversalOccupancy;
    uint  mostDetailedMip;
    uint  samplesPerQuad;
    uint  temporalVarianceGuidedTracingEnabled;
    uint  mask;
    uint  randomSamplesPerPixel;
    uint  renderWidth;
    uint  renderHeight;
    uint  reflectionWidth;
    uint  reflectionHeight;
    uint  resetHistory;
    uint  padding0;
    uint  padding1;
    uint  padding2;
    float temporalStabilityFactor;
    float shaderScalar0;
    float shaderScalar1;
    float globalRoughnessThreshold;
    float hybridMissWeight;
    float shaderScalar2;
    float hybridSpawnRate;
    float reflectionsBackfacingThreshold;
    float vrtVarianceThreshold;
    float shaderScalar3;
    float thicknessScale; // shaderScalar4: a hit may lie this share of its distance behind a surface
    float shaderScalar5;
    float rtRoughnessThreshold;
    float shaderScalar6;
    float iblFactor;
    float shaderScalar7;
};

layout(set = 0, binding = 2) uniform textureCube t_specularIBL;
layout(set = 0, binding = 4) uniform texture2D t_motionVectors;
layout(set = 0, binding = 5) uniform texture2D t_normal;
layout(set = 0, binding = 6) uniform texture2D t_depth;
layout(set = 0, binding = 8) uniform texture2D t_depthHierarchy;
layout(set = 0, binding = 9) uniform texture2D t_extractedRoughness;
layout(set = 0, binding = 10) uniform texture2D t_historyColor;
layout(set = 0, binding = 11) uniform texture2D t_blueNoise;
layout(set = 0, binding = 1000) uniform sampler s_linearClamp;
layout(set = 0, binding = 1002) uniform sampler s_environment;
layout(set = 0, binding = 2000, r32ui) uniform uimage2D rw_hitCounter[2];
layout(set = 0, binding = 2002, rgba16f) uniform image2D rw_radiance[2];
layout(set = 0, binding = 2006, rgba32f) uniform image2D rw_debugImage;
layout(set = 0, binding = 2008, std430) readonly buffer RayList { uint rayList[]; };
layout(set = 0, binding = 2009, std430) readonly buffer RayCounter { uint rayCounter[]; };

const float kPi          = 3.14159265;
const float kMissDistance = 1000.0;

// Depth made to grow with distance whatever the depth convention.
float NearToFar(float depth)
{
#ifdef LUM_GLNT_OPTION_INVERTED_DEPTH
    return 1.0 - depth;
#else
    return depth;
#endif
}

vec3 ViewPosition(vec2 uv, float depth)
{
    const vec4 view = invProjection * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    return view.xyz / view.w;
}

// Screen position in pixels, with the near-to-far depth.
vec3 ScreenPosition(vec3 view, vec2 size)
{
    const vec4 clip = projection * vec4(view, 1.0);
    const vec3 ndc  = clip.xyz / clip.w;
    return vec3(vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5) * size, NearToFar(ndc.z));
}

// A microfacet normal of the GGX distribution seen from v (both in the frame where n is +z).
vec3 SampleVisibleNormal(vec3 v, float alpha, vec2 u)
{
    const vec3  vh    = normalize(vec3(alpha * v.x, alpha * v.y, v.z));
    const float lenSq = vh.x * vh.x + vh.y * vh.y;
    const vec3  t1    = lenSq > 0.0 ? vec3(-vh.y, vh.x, 0.0) * inversesqrt(lenSq) : vec3(1.0, 0.0, 0.0);
    const vec3  t2    = cross(vh, t1);
    const float r     = sqrt(u.x);
    const float phi   = 2.0 * kPi * u.y;
    const float p1    = r * cos(phi);
    const float s     = 0.5 * (1.0 + vh.z);
    const float p2    = (1.0 - s) * sqrt(max(1.0 - p1 * p1, 0.0)) + s * r * sin(phi);
    const vec3  nh    = p1 * t1 + p2 * t2 + sqrt(max(1.0 - p1 * p1 - p2 * p2, 0.0)) * vh;
    return normalize(vec3(alpha * nh.x, alpha * nh.y, max(nh.z, 0.0)));
}

vec3 ReflectionDirection(vec3 view, vec3 normal, float roughness, vec2 u)
{
    const vec3 up        = abs(normal.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    const vec3 tangent   = normalize(cross(up, normal));
    const vec3 bitangent = cross(normal, tangent);
    const vec3 toEye     = -view;
    const vec3 local     = vec3(dot(toEye, tangent), dot(toEye, bitangent), dot(toEye, normal));
    const vec3 h         = SampleVisibleNormal(local, max(roughness, 1e-3), u);
    const vec3 micro     = h.x * tangent + h.y * bitangent + h.z * normal;
    const vec3 reflected = reflect(view, micro);
    return dot(reflected, normal) > 0.0 ? reflected : reflect(view, normal);
}

// Parameter along d at which the ray leaves the cell of the given size.
float CellExit(vec3 origin, vec3 d, vec2 cell, float cellSize)
{
    const vec2 boundary = (cell + step(vec2(0.0), d.xy)) * cellSize;
    const vec2 t        = mix((boundary - origin.xy) / d.xy, vec2(3.0e38), equal(d.xy, vec2(0.0)));
    return min(t.x, t.y);
}

vec3 Environment(vec3 viewDirection, float roughness)
{
    const vec3  world  = (invView * vec4(viewDirection, 0.0)).xyz;
    const float levels = float(textureQueryLevels(samplerCube(t_specularIBL, s_environment)));
    const float mip    = sqrt(clamp(roughness, 0.0, 1.0)) * (levels - 1.0);
    return textureLod(samplerCube(t_specularIBL, s_environment), world, mip).rgb * iblFactor;
}

void main()
{
    const uint count    = rayCounter[LUM_RAY_COUNTER_SW_SNAPSHOT];
    const uint groups   = (count + LUM_RAYS_PER_GROUP - 1u) / LUM_RAYS_PER_GROUP;
    const uint rayIndex = LUM_INDIRECT_ITEM(gl_WorkGroupID.x, gl_WorkGroupID.y, groups) * LUM_RAYS_PER_GROUP + gl_LocalInvocationIndex;
    if (rayIndex >= count)
        return;
    const uint  entry = rayList[rayIndex];
    const ivec2 pixel = ivec2(LUM_RAY_X(entry), LUM_RAY_Y(entry));
    if (pixel.x >= int(renderWidth) || pixel.y >= int(renderHeight))
        return;

    const vec2  size      = vec2(renderWidth, renderHeight);
    const vec2  uv        = (vec2(pixel) + 0.5) / size;
    const float depth     = texelFetch(t_depth, pixel, 0).r;
    const float roughness = texelFetch(t_extractedRoughness, pixel, 0).r;
    const vec3  normal    = normalize((viewMatrix * vec4(normalize(texelFetch(t_normal, pixel, 0).xyz * 2.0 - 1.0), 0.0)).xyz);
    const vec3  origin    = ViewPosition(uv, depth);
    const vec3  view      = normalize(origin);
    const vec2  noise     = texelFetch(t_blueNoise, pixel & 127, 0).rg;
    const vec3  direction = ReflectionDirection(view, normal, roughness, noise);

    // Screen-space segment from the pixel to where the ray leaves the view volume; it stops
    // short of the camera plane for rays coming towards the viewer.
    const float w0     = (projection * vec4(origin, 1.0)).w;
    const float wStep  = (projection * vec4(direction, 0.0)).w;
    const float rayLength = wStep < 0.0 ? min(kMissDistance, 0.9 * w0 / -wStep) : kMissDistance;
    const vec3  start  = ScreenPosition(origin, size);
    const vec3  d      = ScreenPosition(origin + direction * rayLength, size) - start;
    float       tEnd   = 1.0;
    tEnd = d.x > 0.0 ? min(tEnd, (size.x - start.x) / d.x) : (d.x < 0.0 ? min(tEnd, -start.x / d.x) : tEnd);
    tEnd = d.y > 0.0 ? min(tEnd, (size.y - start.y) / d.y) : (d.y < 0.0 ? min(tEnd, -start.y / d.y) : tEnd);
    tEnd = d.z > 0.0 ? min(tEnd, (1.0 - start.z) / d.z) : (d.z < 0.0 ? min(tEnd, -start.z / d.z) : tEnd);

    const int   topLevel = textureQueryLevels(t_depthHierarchy) - 1;
    const float epsilon  = 0.01 / max(max(abs(d.x), abs(d.y)), 1e-6);
    float       t        = CellExit(start, d, floor(start.xy), 1.0) + epsilon;
    int         level    = 0;
    bool        hit      = false;
    for (uint i = 0u; i < maxTraversalIntersections && t <= tEnd && !hit; ++i)
    {
        const vec3  p        = start + d * t;
        const float cellSize = float(1 << level);
        const vec2  cell     = floor(p.xy / cellSize);
        const float nearest  = NearToFar(texelFetch(t_depthHierarchy, ivec2(cell), level).r);
        const float exitT    = CellExit(start, d, cell, cellSize);
        if (p.z < nearest)
        {
            const float surfaceT = d.z > 0.0 ? (nearest - start.z) / d.z : 3.0e38;
            if (surfaceT < exitT)
            {
                t = max(t, surfaceT);
                if (level == 0)
                    hit = true;
                else
                    --level;
            }
            else
            {
                t     = exitT + epsilon;
                level = min(level + 1, topLevel);
            }
        }
        else if (level > 0)
            --level;
        else
        {
            // Behind the pixel's surface: a hit while within the surface's thickness, else the
            // ray passed behind it.
            const vec3 rayView     = ViewPosition(p.xy / size, NearToFar(p.z));
            const vec3 surfaceView = ViewPosition((cell + 0.5) / size, texelFetch(t_depth, ivec2(cell), 0).r);
            if (distance(rayView, surfaceView) <= thicknessScale * abs(surfaceView.z))
                hit = true;
            else
                t = exitT + epsilon;
        }
    }

    vec3  radiance    = Environment(direction, roughness);
    float hitDistance = kMissDistance;
    bool  screenHit   = false;
    if (hit && t <= tEnd)
    {
        const vec3  p         = start + d * t;
        const ivec2 hitPixel  = clamp(ivec2(p.xy), ivec2(0), ivec2(size) - 1);
        const float hitDepth  = texelFetch(t_depth, hitPixel, 0).r;
        const vec3  hitNormal = normalize((viewMatrix * vec4(normalize(texelFetch(t_normal, hitPixel, 0).xyz * 2.0 - 1.0), 0.0)).xyz);
        const vec2  hitUV     = (vec2(hitPixel) + 0.5) / size;
        const vec2  previous  = LUM_GBUFFER_PREVIOUS_UV(hitUV, texelFetch(t_motionVectors, hitPixel, 0).xy);
        const bool  sky       = NearToFar(hitDepth) >= 1.0;
        if (!sky && dot(hitNormal, direction) < 0.0 && all(greaterThanEqual(previous, vec2(0.0))) && all(lessThanEqual(previous, vec2(1.0))))
        {
            const vec2  border     = min(previous, 1.0 - previous);
            const float confidence = clamp(min(border.x, border.y) * 10.0, 0.0, 1.0);
            const vec3  history    = textureLod(sampler2D(t_historyColor, s_linearClamp), previous, 0.0).rgb;
            radiance    = mix(radiance, history, confidence);
            hitDistance = distance(origin, ViewPosition(hitUV, hitDepth));
            screenHit   = true;
        }
    }

    const uint written = (frameIndex & 1u) != 0u ? 0u : 1u;
    const vec4 result  = vec4(radiance, hitDistance);
    imageStore(rw_radiance[written], pixel, result);
    const uint  flags      = LUM_RAY_COPY_FLAGS(entry);
    const ivec2 copies[3]  = ivec2[3](pixel ^ ivec2(1, 0), pixel ^ ivec2(0, 1), pixel ^ ivec2(1, 1));
    const uint  copyBits[3] = uint[3](LUM_RAY_COPY_HORIZONTAL, LUM_RAY_COPY_VERTICAL, LUM_RAY_COPY_DIAGONAL);
    for (int c = 0; c < 3; ++c)
        if ((flags & copyBits[c]) != 0u && copies[c].x < int(renderWidth) && copies[c].y < int(renderHeight))
            imageStore(rw_radiance[written], copies[c], result);

    imageAtomicAdd(rw_hitCounter[written], pixel / int(LUM_REFLECTION_TILE_SIZE), screenHit ? LUM_HIT_COUNTER_HIT : LUM_HIT_COUNTER_MISS);
    imageStore(rw_debugImage, pixel, screenHit ? vec4(0.0, 1.0, 0.0, 1.0) : vec4(1.0, 0.0, 0.0, 1.0));
}
