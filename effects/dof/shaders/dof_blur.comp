#version 460
// Depth of field, pass 3: a ring gather at half resolution that splits the field in two layers.
// The kernel of a pixel reaches its tile's radius (the dilated near radius or the tile's far
// radius). Each sample scatters onto the pixel when its own radius covers the distance
// (scatter-as-gather): a near sample with its radius, a far sample with the smaller of its and
// the pixel's radius, so that a background never blurs over a sharper pixel in front of it.
// The near layer is premultiplied: its alpha is the share of the pixel the near samples cover,
// each sample standing for the area of one kernel cell spread over its own disc. Rings hold 8i
// samples each, so every sample stands for the same area; once ring spacing reaches 2, 4 or 8
// pixels the rings read the matching coarser bilateral level. With ring merging the ring count
// drops to the kernel radius, so rings lie no closer than one pixel.

#include "lum_common.h"
#include "dof_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_internal_bilat_color;
layout(set = 0, binding = 1) uniform texture2D r_internal_dilated_radius;
layout(set = 0, binding = 1000) uniform sampler LinearSampler;
layout(set = 0, binding = 1001) uniform sampler PointSampler;
layout(set = 0, binding = 2000, rgba16f) writeonly uniform image2D rw_internal_near;
layout(set = 0, binding = 2001, rgba16f) writeonly uniform image2D rw_internal_far;
layout(set = 0, binding = 2002, std430) buffer rw_internal_globals
{
    uint maxRadiusBits;
};

const float kTwoPi = 6.28318530718;

struct Layers
{
    vec3  nearSum;
    float nearWeight;
    float nearCover; // sum of weight / radius^2
    vec3  farSum;
    float farWeight;
};

void Accumulate(inout Layers layers, vec4 texel, float distance, float pixelFarRadius)
{
    const float coc = texel.a;
    if (coc >= kDofSharpRadius)
    {
        const float w = clamp(coc - distance + 0.5, 0.0, 1.0);
        layers.nearSum += texel.rgb * w;
        layers.nearWeight += w;
        layers.nearCover += w / (coc * coc);
    }
    else
    {
        const float radius = min(max(-coc, 0.0), pixelFarRadius);
        const float w      = clamp(radius - distance + 0.5, 0.0, 1.0);
        layers.farSum += texel.rgb * w;
        layers.farWeight += w;
    }
}

// A group whose kernels all read level 0 and reach at most kCacheRadius pixels first copies the
// texels they can reach into shared memory (as packed halves: the level holds 16-bit floats, so
// the copy is exact) and gathers from there.
const int kCacheRadius = 12;
const int kCacheSide   = 8 + 2 * (kCacheRadius + 1);

shared uvec2 s_cache[kCacheSide * kCacheSide];
shared uint  s_groupRadiusBits;
shared uint  s_groupCoarse;

vec4 CachedTexel(ivec2 texel, ivec2 cacheOrigin, int cacheSide)
{
    const ivec2 at = texel - cacheOrigin;
    const uvec2 packed = s_cache[at.y * cacheSide + at.x];
    return vec4(unpackHalf2x16(packed.x), unpackHalf2x16(packed.y));
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    // The frame's largest radius was read by the dilation: leave zero for the next frame.
    if (pixel == ivec2(0))
        maxRadiusBits = 0u;
    if (gl_LocalInvocationIndex == 0u)
    {
        s_groupRadiusBits = 0u;
        s_groupCoarse     = 0u;
    }
    barrier();

    const bool  inside = all(lessThan(pixel, ivec2(halfSize)));
    const ivec2 texel0 = min(pixel, ivec2(halfSize) - 1);
    const vec4  center = texelFetch(sampler2D(r_internal_bilat_color, PointSampler), texel0, 0);
    const vec2  tile   = texelFetch(sampler2D(r_internal_dilated_radius, LinearSampler), texel0 / int(kDofTileSize), 0).rg;
    const float radius = min(max(tile.r, tile.g), cocLimit);
    const bool  gather = inside && radius >= kDofSharpRadius;

    const int   maxRings = int(max(quality, 1u));
#if LUM_DOF_MERGE_RINGS
    const int   rings    = clamp(int(ceil(radius)), 1, maxRings);
#else
    const int   rings    = maxRings;
#endif
    const float spacing  = radius / float(rings);
    const int   mip      = clamp(int(floor(log2(spacing))), 0, kDofMipCount - 1);
    if (gather)
    {
        atomicMax(s_groupRadiusBits, floatBitsToUint(radius));
        if (mip != 0)
            atomicOr(s_groupCoarse, 1u);
    }
    barrier();

    const float groupRadius = uintBitsToFloat(s_groupRadiusBits);
    const bool  cached      = s_groupCoarse == 0u && groupRadius >= kDofSharpRadius && groupRadius <= float(kCacheRadius);
    const int   margin      = int(ceil(groupRadius)) + 1;
    const int   cacheSide   = 8 + 2 * margin;
    const ivec2 cacheOrigin = ivec2(gl_WorkGroupID.xy) * 8 - margin;
    if (cached)
    {
        for (int i = int(gl_LocalInvocationIndex); i < cacheSide * cacheSide; i += 64)
        {
            const ivec2 at    = cacheOrigin + ivec2(i % cacheSide, i / cacheSide);
            const vec4  value = texelFetch(sampler2D(r_internal_bilat_color, PointSampler), clamp(at, ivec2(0), ivec2(halfSize) - 1), 0);
            s_cache[i]        = uvec2(packHalf2x16(value.rg), packHalf2x16(value.ba));
        }
    }
    barrier();

    if (!inside)
        return;
    if (!gather)
    {
        imageStore(rw_internal_near, pixel, vec4(0.0));
        imageStore(rw_internal_far, pixel, vec4(center.rgb, 1.0));
        return;
    }

    const ivec2 mipSize  = DofMipSize(mip);
    const float mipScale = 1.0 / float(1 << mip);
    const float pixelFar = max(-center.a, 0.0);

    Layers layers = Layers(vec3(0.0), 0.0, 0.0, vec3(0.0), 0.0);
    Accumulate(layers, center, 0.0, pixelFar);
    const vec2 origin = vec2(pixel) + 0.5;
    for (int ring = 1; ring <= rings; ++ring)
    {
        const float distance = spacing * float(ring);
        const int   count    = 8 * ring;
        const float step     = kTwoPi / float(count);
        // Odd rings start half a step round; each sample turns the offset by one step.
        const float start    = (ring & 1) != 0 ? 0.5 * step : 0.0;
        const vec2  turn     = vec2(cos(step), sin(step));
        vec2        offset   = distance * vec2(cos(start), sin(start));
        for (int k = 0; k < count; ++k)
        {
            const ivec2 texel = ivec2(floor((origin + offset) * mipScale));
            const vec4  value = cached ? CachedTexel(texel, cacheOrigin, cacheSide)
                                       : texelFetch(sampler2D(r_internal_bilat_color, PointSampler), clamp(texel, ivec2(0), mipSize - 1), mip);
            Accumulate(layers, value, distance, pixelFar);
            offset = vec2(offset.x * turn.x - offset.y * turn.y, offset.x * turn.y + offset.y * turn.x);
        }
    }

    vec4 near = vec4(0.0);
    if (layers.nearWeight > 0.0)
    {
        const float alpha = clamp(layers.nearCover * spacing * spacing * 0.25, 0.0, 1.0);
        near              = vec4(layers.nearSum / layers.nearWeight * alpha, alpha);
    }
    const vec3 far = layers.farWeight > 0.0 ? layers.farSum / layers.farWeight : center.rgb;
    imageStore(rw_internal_near, pixel, near);
    imageStore(rw_internal_far, pixel, vec4(far, 1.0));
}
