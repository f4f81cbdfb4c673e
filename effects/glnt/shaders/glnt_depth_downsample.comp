#version 460
// Closest-depth hierarchy in one pass: every workgroup reduces one 64 x 64 block of the depth
// buffer through all seven levels (mip 6 is one texel per block), so no group waits for another.
// Mip k texel t covers the pixels [t 2^k, (t + 1) 2^k) of each axis; the last texel of a level
// also covers the pixels past it when the size is odd, so that no pixel is left out of the
// coarser levels. Those edge texels are reduced straight from the depth buffer.

#include "glnt_common.h"

layout(local_size_x = 16, local_size_y = 16) in;

const uint  kArrayLevels = 13;

layout(set = 0, binding = 1) uniform texture2D r_input_depth;
// Elements past the hierarchy's mips view mip 0 and are never written.
layout(set = 0, binding = 2000, r32f) writeonly uniform image2D rw_depth_hierarchy[kArrayLevels];

shared float s_level[16][16];

uint g_mipCount;

uint MipCount()
{
    const ivec2 base  = imageSize(rw_depth_hierarchy[0]);
    uint        count = 1;
    for (uint k = 1; k < GLNT_MAX_MIPS; ++k)
        if (imageSize(rw_depth_hierarchy[k]) != base)
            count = k + 1;
    return count;
}

uvec2 LevelSize(uint k) { return max(RenderSize() >> k, uvec2(1)); }

float Source(ivec2 p)
{
    if (any(greaterThanEqual(uvec2(p), RenderSize())))
        return kNeutral;
    return texelFetch(r_input_depth, p, 0).r;
}

// The texel's whole footprint read from the depth buffer: for the last texels of a level.
float Direct(uint k, uvec2 t)
{
    const uvec2 n     = LevelSize(k);
    const uvec2 begin = t << k;
    uvec2       end   = min((t + 1u) << k, RenderSize());
    if (t.x == n.x - 1u)
        end.x = RenderSize().x;
    if (t.y == n.y - 1u)
        end.y = RenderSize().y;
    float value = kNeutral;
    for (uint y = begin.y; y < end.y; ++y)
        for (uint x = begin.x; x < end.x; ++x)
            value = Closest(value, Source(ivec2(x, y)));
    return value;
}

void Store(uint k, uvec2 t, float value)
{
    const uvec2 n = LevelSize(k);
    if (k >= g_mipCount || any(greaterThanEqual(t, n)))
        return;
    const bool edge = (t.x == n.x - 1u && RenderSize().x > (n.x << k)) || (t.y == n.y - 1u && RenderSize().y > (n.y << k));
    if (edge)
        value = Direct(k, t);
    imageStore(rw_depth_hierarchy[k], ivec2(t), vec4(value));
}

void main()
{
    g_mipCount       = MipCount();
    const uvec2 lid  = gl_LocalInvocationID.xy;
    const uvec2 base = gl_WorkGroupID.xy * 64u + lid * 4u;

    float level1[2][2];
    for (uint qy = 0; qy < 2; ++qy)
        for (uint qx = 0; qx < 2; ++qx)
        {
            float closest = kNeutral;
            for (uint y = 0; y < 2; ++y)
                for (uint x = 0; x < 2; ++x)
                {
                    const uvec2 p = base + uvec2(qx * 2 + x, qy * 2 + y);
                    const float v = Source(ivec2(p));
                    if (all(lessThan(p, RenderSize())))
                        imageStore(rw_depth_hierarchy[0], ivec2(p), vec4(v));
                    closest = Closest(closest, v);
                }
            level1[qy][qx] = closest;
            Store(1, gl_WorkGroupID.xy * 32u + lid * 2u + uvec2(qx, qy), closest);
        }
    const float level2 = Closest(Closest(level1[0][0], level1[0][1]), Closest(level1[1][0], level1[1][1]));
    Store(2, gl_WorkGroupID.xy * 16u + lid, level2);
    s_level[lid.y][lid.x] = level2;
    barrier();

    for (uint k = 3; k < GLNT_MAX_MIPS; ++k)
    {
        const uint side   = 64u >> k; // texels of this level in the block, per axis
        const bool inBlock = all(lessThan(lid, uvec2(side)));
        float      v      = kNeutral;
        if (inBlock)
        {
            const uvec2 s = lid * 2u;
            v = Closest(Closest(s_level[s.y][s.x], s_level[s.y][s.x + 1]), Closest(s_level[s.y + 1][s.x], s_level[s.y + 1][s.x + 1]));
        }
        barrier();
        if (inBlock)
        {
            s_level[lid.y][lid.x] = v;
            Store(k, gl_WorkGroupID.xy * side + lid, v);
        }
        barrier();
    }
}
