#version 460
// Ambient occlusion, obscurance of the deinterleaved layers. For each texel a rotated, scaled copy
// of the spiral kernel (its entry chosen by layer and by 4-texel column) reaches radius view units
// around the point; each sample adds max(0, N.V - threshold) weighted by a linear fall-off over the
// radius. The mean, times the multiplier, plus a detail term from the normal differences to the
// four neighbours, fades out with distance; the visibility is (1 - occlusion)^power, never below
// 1 - shadowClamp. TRUFO_QUALITY 0 to 2 use 4, 8 and 12 samples; 3 adapts between 4 and 16 by
// the importance map and the load counter; TRUFO_BASE is the 4-sample pass feeding the map.
//
// Qualities 0 and 1 run (ceil(ceil(w / 4) / 5), ceil(h / 16), layers x 5) groups of 4 x 16: z is
// layer x 5 + sub-pass, and the sub-pass picks the group's 4-texel column. The others run
// (ceil(w / 8), ceil(h / 8), 4) groups of 8 x 8 with z the layer.

#include "trufo_common.h"

#if TRUFO_QUALITY <= 1
layout(local_size_x = 4, local_size_y = 16) in;
#else
layout(local_size_x = 8, local_size_y = 8) in;
#endif

layout(set = 0, binding = 0) uniform texture2DArray g_DeinterleavedDepth;
layout(set = 0, binding = 1) uniform texture2DArray g_DeinterleavedNormals;
#if TRUFO_QUALITY == 3 && !TRUFO_BASE
layout(set = 0, binding = 2) uniform texture2D g_ImportanceMap;
layout(set = 0, binding = 3) uniform utexture1D g_LoadCounter;
#endif
layout(set = 0, binding = 2000, rg8) writeonly uniform image2DArray g_RwSsaoBufferPing;

vec3 LayerPosition(ivec2 texel, uint layer)
{
    return ViewPosition(LayerPixel(texel, layer), texelFetch(g_DeinterleavedDepth, ivec3(texel, layer), 0).r);
}

vec3 LayerNormal(ivec2 texel, uint layer)
{
    const vec3 n = texelFetch(g_DeinterleavedNormals, ivec3(texel, layer), 0).xyz;
    return dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, -1.0);
}

uint SampleCount(ivec2 texel)
{
#if TRUFO_BASE
    return 4u;
#elif TRUFO_QUALITY == 3
    const ivec2 importanceTexel = min(texel >> 1, ImportanceSize() - 1);
    const float importance      = texelFetch(g_ImportanceMap, importanceTexel, 0).r;
    const float meanImportance  = float(texelFetch(g_LoadCounter, 0, 0).r) * LoadCounterAvgDiv() / 9.0;
    const float scale           = min(1.0, AdaptiveQualityLimit() / max(meanImportance, 1.0e-4));
    return 4u + uint(12.0 * clamp(importance * scale, 0.0, 1.0) + 0.5);
#else
    return TRUFO_QUALITY == 0 ? 4u : (TRUFO_QUALITY == 1 ? 8u : 12u);
#endif
}

void main()
{
#if TRUFO_QUALITY <= 1
    const uint  layer = gl_WorkGroupID.z / 5u;
    const uint  sub   = gl_WorkGroupID.z % 5u;
    const ivec2 texel = ivec2((int(gl_WorkGroupID.x) * 5 + int(sub)) * 4 + int(gl_LocalInvocationID.x), gl_GlobalInvocationID.y);
#else
    const uint  layer = gl_WorkGroupID.z;
    const ivec2 texel = ivec2(gl_GlobalInvocationID.xy);
#endif
    const ivec2 size = SsaoSize();
    if (any(greaterThanEqual(texel, size)) || layer >= PassCount())
        return;

    const vec3  position = LayerPosition(texel, layer);
    const vec3  normal   = LayerNormal(texel, layer);
    const vec4  rotation = RotationScale(layer * 5u + (uint(texel.x) >> 2u) % 5u);
    // Radius in texels of this layer: half the projected extent, in pixels of the layer grid.
    const vec2  reach    = EffectRadius() * 0.5 / (position.z * vec2(Word(2u), Word(3u))) * vec2(size);
    const uint  count    = SampleCount(texel);
    float       sum      = 0.0;
    for (uint i = 0u; i < count; ++i)
    {
        const vec2  k       = KernelPoint(i);
        const vec2  rotated = vec2(rotation.x * k.x + rotation.y * k.y, rotation.z * k.x + rotation.w * k.y);
        const ivec2 tap     = clamp(texel + ivec2(floor(rotated * reach + 0.5)), ivec2(0), size - 1);
        const vec3  v       = LayerPosition(tap, layer) - position;
        const float dist    = length(v);
        if (dist <= 1.0e-6)
            continue;
        const float falloff = clamp(1.0 + dist * NegRecEffectRadius(), 0.0, 1.0);
        sum += max(0.0, dot(normal, v / dist) - HorizonAngleThreshold()) * falloff;
    }
    float detail = 0.0;
    const ivec2 neighbours[4] = ivec2[4](ivec2(-1, 0), ivec2(1, 0), ivec2(0, -1), ivec2(0, 1));
    for (int n = 0; n < 4; ++n)
        detail += 1.0 - clamp(dot(normal, LayerNormal(clamp(texel + neighbours[n], ivec2(0), size - 1), layer)), 0.0, 1.0);
    detail *= 0.25 * DetailStrength();

    const float fade      = clamp(position.z * FadeMul() + FadeAdd(), 0.0, 1.0);
    const float occlusion = (sum / float(count) * ShadowMultiplier() + detail) * fade;
    float       visibility = pow(clamp(1.0 - occlusion, 0.0, 1.0), ShadowPower());
    visibility             = max(visibility, 1.0 - ShadowClamp());
    imageStore(g_RwSsaoBufferPing, ivec3(texel, layer), vec4(visibility, 0.0, 0.0, 0.0));
}
