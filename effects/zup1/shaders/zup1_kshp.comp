#version 460
// Contrast-adaptive sharpening of the upscaled colour. The centre gets a negative lobe from its
// four edge neighbours, out = (c + k (n + w + e + s)) / (1 + 4 k) with k <= 0, as strong as the
// neighbourhood allows without the result leaving [0, peak]: per channel, k >= -min / (4 max)
// keeps it above 0 and k >= (peak - max) / (4 min - 4 peak) below the peak; the weaker of the two
// (over the channels) wins, capped at -3/16 and scaled by the sharpness. The peak is 1 in the
// high-dynamic-range working space, else the larger of 1 and the neighbourhood's maximum.

#extension GL_EXT_samplerless_texture_functions : require

#ifndef LUM_ZUP1_DENOISE
#define LUM_ZUP1_DENOISE 0 // 1: weaken the lobe where the centre stands out like noise
#endif

#include "zup1_common.h"

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0) uniform texture2D r_internal_upscaled_color;
layout(set = 0, binding = 2000) uniform writeonly image2D rw_upscaled_output;

const float kMaxLobe = 0.1875;
const float kTiny    = 1.0 / 65536.0;

ivec2 g_lastTexel;

vec3 Load(ivec2 p) { return Zup1ToWorking(texelFetch(r_internal_upscaled_color, clamp(p, ivec2(0), g_lastTexel), 0).rgb); }

void main()
{
    const ivec2 outSize = imageSize(rw_upscaled_output);
    const ivec2 pixel   = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, outSize)))
        return;
    g_lastTexel = min(outSize, textureSize(r_internal_upscaled_color, 0)) - 1;

    const vec4 centreTexel = texelFetch(r_internal_upscaled_color, pixel, 0);
    const vec3 c           = Zup1ToWorking(centreTexel.rgb);
    const vec3 n           = Load(pixel + ivec2(0, -1));
    const vec3 w           = Load(pixel + ivec2(-1, 0));
    const vec3 e           = Load(pixel + ivec2(1, 0));
    const vec3 s           = Load(pixel + ivec2(0, 1));

    const vec3  lo   = min(min(n, w), min(e, s));
    const vec3  hi   = max(max(n, w), max(e, s));
    const float peak = Zup1IsHdr() ? 1.0 : max(1.0, Zup1Max3(max(hi, c)));
    const vec3  towardZero = lo / max(4.0 * hi, vec3(kTiny));
    const vec3  towardPeak = (peak - hi) / min(4.0 * lo - 4.0 * peak, vec3(-kTiny));
    const vec3  limit      = max(-towardZero, towardPeak);
    float       lobe       = max(-kMaxLobe, min(Zup1Max3(limit), 0.0)) * uintBitsToFloat(const0.x);

#if LUM_ZUP1_DENOISE
    const float ln = Zup1Luma(n), lw = Zup1Luma(w), le = Zup1Luma(e), ls = Zup1Luma(s), lc = Zup1Luma(c);
    const float range = max(max(max(ln, lw), max(le, ls)), lc) - min(min(min(ln, lw), min(le, ls)), lc);
    const float noise = clamp(abs(0.25 * (ln + lw + le + ls) - lc) / max(range, kTiny), 0.0, 1.0);
    lobe *= 1.0 - 0.5 * noise;
#endif

    const vec3 result = (c + lobe * ((n + w) + (e + s))) / (1.0 + 4.0 * lobe);
    imageStore(rw_upscaled_output, pixel, vec4(Zup1FromWorking(result), centreTexel.a));
}
