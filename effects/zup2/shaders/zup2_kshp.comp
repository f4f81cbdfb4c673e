#version 460
// Contrast-adaptive sharpening of the accumulated colour into the output, in the accumulation's
// working space. The centre gets a negative lobe from its four edge neighbours,
// out = (c + k (n + w + e + s)) / (1 + 4 k) with k <= 0, as strong as the neighbourhood allows
// without the result leaving [0, peak]: per channel, k >= -min / (4 max) keeps it above 0 and
// k >= (peak - max) / (4 min - 4 peak) below the peak (the larger of 1 and the neighbourhood's
// maximum); the weakest channel's limit wins, capped at -3/16 and scaled by the strength in
// kshpConfig.x (1 the strongest). So the lobe fades where contrast is already high and the
// filter cannot ring.

#extension GL_EXT_samplerless_texture_functions : require

#include "zup2_common.h"

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 3001, std140) uniform cbKSHP
{
    uvec4 kshpConfig; // x: strength (float bits), y: the same as two halves
};

layout(set = 0, binding = 0) uniform texture2D r_input_exposure;
layout(set = 0, binding = 1) uniform texture2D r_kshp_input;
layout(set = 0, binding = 2002) uniform writeonly image2D rw_upscaled_output;

const float kMaxLobe = 0.1875;
const float kTiny    = 1.0 / 65536.0;

vec3 Load(ivec2 p) { return texelFetch(r_kshp_input, clamp(p, ivec2(0), iDisplaySize - 1), 0).rgb; }

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iDisplaySize)))
        return;

    const vec3 c = Load(pixel);
    const vec3 n = Load(pixel + ivec2(0, -1));
    const vec3 w = Load(pixel + ivec2(-1, 0));
    const vec3 e = Load(pixel + ivec2(1, 0));
    const vec3 s = Load(pixel + ivec2(0, 1));

    const vec3  lo         = min(min(n, w), min(e, s));
    const vec3  hi         = max(max(n, w), max(e, s));
    const float peak       = max(1.0, Zup2Max3(max(hi, c)));
    const vec3  towardZero = lo / max(4.0 * hi, vec3(kTiny));
    const vec3  towardPeak = (peak - hi) / min(4.0 * lo - 4.0 * peak, vec3(-kTiny));
    const vec3  limit      = max(-towardZero, towardPeak);
    const float lobe       = max(-kMaxLobe, min(Zup2Max3(limit), 0.0)) * uintBitsToFloat(kshpConfig.x);

    const vec3  result   = (c + lobe * ((n + w) + (e + s))) / (1.0 + 4.0 * lobe);
    const float exposure = Zup2Exposure(texelFetch(r_input_exposure, ivec2(0), 0).r);
    imageStore(rw_upscaled_output, pixel, vec4(Zup2FromWorking(max(result, vec3(0.0)), exposure), 1.0));
}
