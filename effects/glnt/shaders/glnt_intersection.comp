#version 460
// Traces the listed rays, 64 per group. Each ray leaves its pixel along a GGX visible-normal
// sample of the pixel's roughness (blue-noise driven) and marches through the closest-depth
// hierarchy in screen space: while the ray stays in front of a cell's closest depth it skips the
// cell and climbs a level, otherwise it descends, until it reaches the most detailed level behind
// a surface. A hit within the depth-buffer thickness fetches the lit colour there, faded towards
// the environment near the screen edges; a miss takes the environment. The radiance goes to the
// pixel and to the quad pixels the ray is copied to, the hit distance in alpha.

#include "glnt_common.h"
#include "glnt_environment.h"

layout(local_size_x = 64) in;

layout(set = 0, binding = 0) uniform texture2D r_input_color;
layout(set = 0, binding = 3) uniform texture2D r_input_normal;
layout(set = 0, binding = 7) uniform texture2D r_depth_hierarchy;
layout(set = 0, binding = 9) uniform texture2D r_extracted_roughness;
layout(set = 0, binding = 12) uniform texture2D r_blue_noise_texture;
layout(set = 0, binding = 1001) uniform sampler s_LinearSampler;
layout(set = 0, binding = 2001, rgba16f) writeonly uniform image2D rw_radiance;
layout(set = 0, binding = 2004, std430) readonly buffer rw_ray_list { uint rayEntries[]; };
layout(set = 0, binding = 2006, std430) readonly buffer rw_ray_counter { uint counters[4]; };

shared uint s_active;

// Share of the screen over which hits fade out towards the edges.
const float kEdgeFade = 0.05;

// GGX sample of the visible normals for the view direction wo (both in the frame whose z is the
// surface normal): stretch the view to the unit hemisphere, sample a disc warped towards the view,
// project it up, unstretch.
vec3 SampleVisibleNormal(vec3 wo, float alpha, vec2 u)
{
    const vec3  vh    = normalize(vec3(alpha * wo.x, alpha * wo.y, wo.z));
    const float lensq = vh.x * vh.x + vh.y * vh.y;
    const vec3  t1    = lensq > 0.0 ? vec3(-vh.y, vh.x, 0.0) * inversesqrt(lensq) : vec3(1.0, 0.0, 0.0);
    const vec3  t2    = cross(vh, t1);
    const float r     = sqrt(u.x);
    const float phi   = 6.28318530718 * u.y;
    const float p1    = r * cos(phi);
    float       p2    = r * sin(phi);
    const float s     = 0.5 * (1.0 + vh.z);
    p2                = (1.0 - s) * sqrt(max(1.0 - p1 * p1, 0.0)) + s * p2;
    const vec3  nh    = p1 * t1 + p2 * t2 + sqrt(max(1.0 - p1 * p1 - p2 * p2, 0.0)) * vh;
    return normalize(vec3(alpha * nh.x, alpha * nh.y, max(nh.z, 0.0)));
}

// Reflected direction (view space) of the view ray v off a surface of normal n and roughness alpha.
vec3 ReflectionDirection(vec3 v, vec3 n, float alpha, vec2 u)
{
    const vec3 helper  = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    const vec3 tangent = normalize(cross(helper, n));
    const vec3 bitan   = cross(n, tangent);
    const vec3 wo      = -v;
    const vec3 local   = vec3(dot(wo, tangent), dot(wo, bitan), dot(wo, n));
    const vec3 m       = SampleVisibleNormal(local, alpha, u);
    const vec3 h       = m.x * tangent + m.y * bitan + m.z * n;
    const vec3 r       = reflect(v, h);
    return dot(r, n) > 0.0 ? r : reflect(v, n);
}

float HierarchyNearness(uint mip, uvec2 cell) { return ClosestFirst(texelFetch(r_depth_hierarchy, ivec2(cell), int(mip)).r); }

uvec2 LevelSize(uint mip) { return max(RenderSize() >> mip, uvec2(1)); }

// The cell of a level that holds a position in pixels; the last cell also holds the pixels past it.
uvec2 CellOf(uint mip, vec2 position) { return min(uvec2(position) >> mip, LevelSize(mip) - 1u); }

void main()
{
    const uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    const uint index = group * 64u + gl_LocalInvocationIndex;
    const bool valid = index < counters[GLNT_COUNTER_RAYS_SNAPSHOT];

    uint  entry = 0u;
    uvec2 pixel = uvec2(0u);
    vec3  origin = vec3(0.0), direction = vec3(0.0), viewPosition = vec3(0.0), worldReflection = vec3(0.0);
    float stored = 0.0;
    bool  marching = false;
    if (valid)
    {
        entry                 = rayEntries[index];
        pixel                 = uvec2(LUM_RAY_X(entry), LUM_RAY_Y(entry));
        const vec2  uv        = PixelUV(pixel);
        const float depth     = texelFetch(r_depth_hierarchy, ivec2(pixel), 0).r;
        stored                = texelFetch(r_extracted_roughness, ivec2(pixel), 0).r;
        viewPosition          = ViewPosition(uv, depth);
        const vec3  normal    = UnpackNormal(texelFetch(r_input_normal, ivec2(pixel), 0).xyz);
        const vec3  viewNormal = normalize((viewMatrix * vec4(normal, 0.0)).xyz);
        const vec2  noise     = texelFetch(r_blue_noise_texture, ivec2(pixel & 127u), 0).rg;
        const vec3  reflected = ReflectionDirection(normalize(viewPosition), viewNormal, LinearRoughness(stored), noise);
        worldReflection       = WorldDirection(reflected);

        // The ray in screen space: pixels in x and y, nearness in z. A short view-space step
        // gives its direction, scaled to one pixel per unit along the longer screen axis.
        const vec3 start = ScreenPosition(viewPosition);
        const vec3 ahead = ScreenPosition(viewPosition + reflected * (0.01 * length(viewPosition)));
        origin           = vec3(start.xy * vec2(RenderSize()), ClosestFirst(start.z));
        direction        = vec3(ahead.xy * vec2(RenderSize()), ClosestFirst(ahead.z)) - origin;
        const float len  = max(abs(direction.x), abs(direction.y));
        marching         = len > 1.0e-6;
        direction /= max(len, 1.0e-6);
    }

    // Leave the origin's own pixel first, so that the surface does not hit itself.
    const uint  topMip = GLNT_MAX_MIPS - 1u;
    const uint  finest = min(mostDetailedMip, topMip);
    vec3        position = origin;
    if (marching)
    {
        const vec2 cell   = floor(origin.xy);
        const vec2 bound  = cell + step(vec2(0.0), direction.xy);
        const vec2 tExit  = mix(vec2(1.0e30), (bound - origin.xy) / direction.xy, notEqual(direction.xy, vec2(0.0)));
        position          = origin + direction * (min(tExit.x, tExit.y) + 1.0e-3);
    }
    uint mip = finest;
    bool hit = false;
    for (uint i = 0u; i < maxTraversalIterations; ++i)
    {
        // The group stops once too few of its rays are still marching.
        if (gl_LocalInvocationIndex == 0u)
            s_active = 0u;
        barrier();
        if (marching)
            atomicAdd(s_active, 1u);
        barrier();
        const uint stillMarching = s_active;
        barrier();
        if (stillMarching == 0u || stillMarching < minTraversalOccupancy)
            break;
        if (!marching)
            continue;

        if (any(lessThan(position.xy, vec2(0.0))) || any(greaterThanEqual(position.xy, vec2(RenderSize()))) || position.z < 0.0 ||
            position.z > 1.0)
        {
            marching = false;
            continue;
        }
        const uvec2 cell    = CellOf(mip, position.xy);
        const float nearest = HierarchyNearness(mip, cell);
        if (position.z < nearest)
        {
            // In front of everything in the cell: reach its closest depth or leave it.
            const float cellSize = float(1u << mip);
            const vec2  lower    = vec2(cell) * cellSize;
            const vec2  upper    = mix(lower + cellSize, vec2(RenderSize()), equal(cell, LevelSize(mip) - 1u));
            const vec2  bound    = mix(lower, upper, greaterThan(direction.xy, vec2(0.0)));
            const vec2  tExit    = mix(vec2(1.0e30), (bound - position.xy) / direction.xy, notEqual(direction.xy, vec2(0.0)));
            const float tCell    = max(min(tExit.x, tExit.y), 0.0);
            const float tDepth   = direction.z > 0.0 ? (nearest - position.z) / direction.z : 1.0e30;
            if (tDepth <= tCell)
            {
                position += direction * tDepth;
                if (mip == finest)
                {
                    hit      = true;
                    marching = false;
                }
                else
                    --mip;
            }
            else
            {
                position += direction * (tCell + 1.0e-3);
                mip = min(mip + 1u, topMip);
            }
        }
        else if (mip == finest)
        {
            hit      = true;
            marching = false;
        }
        else
            --mip;
    }
    if (!valid)
        return;

    vec3  radiance   = EnvironmentRadiance(worldReflection, stored);
    float distance   = GLNT_MISS_DISTANCE;
    if (hit)
    {
        const vec2  hitUV      = position.xy / vec2(RenderSize());
        const uvec2 hitPixel   = min(uvec2(position.xy), RenderSize() - 1u);
        const float surface    = texelFetch(r_depth_hierarchy, ivec2(hitPixel), 0).r;
        const vec3  hitView    = ViewPosition(hitUV, ClosestFirst(position.z));
        const vec3  surfaceView = ViewPosition(hitUV, surface);
        // Behind the surface by more than the thickness: the ray passed behind an object.
        if (length(hitView) - length(surfaceView) <= depthBufferThickness)
        {
            const vec2  edge       = min(hitUV, 1.0 - hitUV);
            const float confidence = clamp(min(edge.x, edge.y) / kEdgeFade, 0.0, 1.0);
            const vec3  color      = textureLod(sampler2D(r_input_color, s_LinearSampler), hitUV, 0.0).rgb;
            radiance               = mix(radiance, color, confidence);
            distance               = length(hitView - viewPosition);
        }
    }
    const vec4 value = vec4(radiance, distance);
    imageStore(rw_radiance, ivec2(pixel), value);
    const uint flags = LUM_RAY_COPY_FLAGS(entry);
    if ((flags & LUM_RAY_COPY_HORIZONTAL) != 0u)
        imageStore(rw_radiance, ivec2(pixel.x ^ 1u, pixel.y), value);
    if ((flags & LUM_RAY_COPY_VERTICAL) != 0u)
        imageStore(rw_radiance, ivec2(pixel.x, pixel.y ^ 1u), value);
    if ((flags & LUM_RAY_COPY_DIAGONAL) != 0u)
        imageStore(rw_radiance, ivec2(pixel.x ^ 1u, pixel.y ^ 1u), value);
}
