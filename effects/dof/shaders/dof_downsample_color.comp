#version 460
// Depth of field, pass 1: the half-resolution colour with its circle of confusion in alpha, and
// three coarser levels, in one dispatch. Every level is a bilateral 2 x 2 reduction: each child is
// weighted by how close its circle of confusion is to the block's nearest one, so that a sharp
// foreground and a blurred background mix little. A group covers 64 x 64 input pixels: 32 x 32
// texels of level 0 down to 4 x 4 of level 3, so no level needs another group's texels.

#include "lum_common.h"
#include "dof_common.h"

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0) uniform texture2D r_input_color;
layout(set = 0, binding = 1) uniform texture2D r_input_depth;
layout(set = 0, binding = 1000) uniform sampler LinearSampler;
layout(set = 0, binding = 2000, rgba16f) writeonly uniform image2D rw_internal_bilat_color[kDofMipCount];

shared vec4  s_level1[16][16];
shared bool  s_level1Valid[16][16];
shared vec4  s_level2[8][8];
shared bool  s_level2Valid[8][8];

// Children (rgb colour, alpha circle of confusion) and whether each exists; at least one does.
vec4 Reduce(vec4 children[4], bool valid[4])
{
    float nearest = -3.0e38;
    for (int i = 0; i < 4; ++i)
        if (valid[i])
            nearest = max(nearest, children[i].a);
    LumFloat4 sum    = LumFloat4(0.0);
    float     weight = 0.0;
    float     coc    = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        if (!valid[i])
            continue;
        const float w = 1.0 / (1.0 + abs(children[i].a - nearest));
        sum += LumFloat4(children[i]) * LumFloat(w);
        coc += children[i].a * w;
        weight += w;
    }
    return vec4(vec3(sum.rgb) / weight, coc / weight);
}

vec4 Level0(ivec2 texel)
{
    vec4 children[4];
    bool valid[4];
    for (int i = 0; i < 4; ++i)
    {
        const ivec2 pixel = texel * 2 + ivec2(i & 1, i >> 1);
        valid[i]          = all(lessThan(pixel, ivec2(fullSize)));
        children[i]       = vec4(0.0);
        if (valid[i])
        {
            const vec3  color = texelFetch(sampler2D(r_input_color, LinearSampler), pixel, 0).rgb;
            const float depth = texelFetch(sampler2D(r_input_depth, LinearSampler), pixel, 0).r;
            children[i]       = vec4(color, DofCoc(depth));
        }
    }
    return Reduce(children, valid);
}

void main()
{
    const ivec2 local = ivec2(gl_LocalInvocationID.xy);
    const ivec2 group = ivec2(gl_WorkGroupID.xy);

    // Levels 0 and 1: this thread's level-1 texel and its four level-0 children.
    const ivec2 texel1 = group * 16 + local;
    vec4 children[4];
    bool valid[4];
    for (int i = 0; i < 4; ++i)
    {
        const ivec2 texel0 = texel1 * 2 + ivec2(i & 1, i >> 1);
        valid[i]           = all(lessThan(texel0, DofMipSize(0)));
        children[i]        = valid[i] ? Level0(texel0) : vec4(0.0);
        if (valid[i])
            imageStore(rw_internal_bilat_color[0], texel0, children[i]);
    }
    const bool level1Valid = all(lessThan(texel1, DofMipSize(1)));
    const vec4 level1      = level1Valid ? Reduce(children, valid) : vec4(0.0);
    if (level1Valid)
        imageStore(rw_internal_bilat_color[1], texel1, level1);
    s_level1[local.y][local.x]      = level1;
    s_level1Valid[local.y][local.x] = level1Valid;
    barrier();

    if (all(lessThan(local, ivec2(8))))
    {
        const ivec2 texel2 = group * 8 + local;
        for (int i = 0; i < 4; ++i)
        {
            const ivec2 child = local * 2 + ivec2(i & 1, i >> 1);
            children[i]       = s_level1[child.y][child.x];
            valid[i]          = s_level1Valid[child.y][child.x];
        }
        const bool level2Valid = all(lessThan(texel2, DofMipSize(2)));
        const vec4 level2      = level2Valid ? Reduce(children, valid) : vec4(0.0);
        if (level2Valid)
            imageStore(rw_internal_bilat_color[2], texel2, level2);
        s_level2[local.y][local.x]      = level2;
        s_level2Valid[local.y][local.x] = level2Valid;
    }
    barrier();

    if (all(lessThan(local, ivec2(4))))
    {
        const ivec2 texel3 = group * 4 + local;
        for (int i = 0; i < 4; ++i)
        {
            const ivec2 child = local * 2 + ivec2(i & 1, i >> 1);
            children[i]       = s_level2[child.y][child.x];
            valid[i]          = s_level2Valid[child.y][child.x];
        }
        if (all(lessThan(texel3, DofMipSize(3))))
            imageStore(rw_internal_bilat_color[3], texel3, Reduce(children, valid));
    }
}
