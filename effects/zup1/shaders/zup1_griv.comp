#version 460
// Edge-adaptive upscale. Each output pixel maps to a source position s in the input; the 12
// texels around it (the 4 x 4 block minus its corners) are weighted by a windowed-sinc-like
// polynomial of their distance to s, (1 - r^2 / z) (1 - r^2 / 4)^3 on r < 2, in a frame turned
// to the local edge. The four texels nearest s, bilinearly weighted, give a structure tensor of
// their luma gradients (its main axis points across the edge; its coherence in [0, 1] says how
// clearly) and a feature strength a in [0, 1], 0 on a linear ramp and growing at steps and
// lines. The kernel is stretched along the edge by 1 + a x coherence, and its zero crossing z
// moves from 2 (soft, no negative lobe inside the footprint's core) to 1 (sharp) as a grows.
// Where the direction is unclear the stretch fades, so the radial kernel does not depend on it.
// The result is clamped to the range of the four nearest texels, so edges never ring past their
// sides. The half-precision variant runs the luma analysis in 16-bit floats; colour stays
// 32-bit, as the tone-mapped highlights of HDR colour crowd just below 1, where half floats are
// coarse.

#extension GL_EXT_samplerless_texture_functions : require

#ifndef LUM_ZUP1_APPLY_KSHP
#define LUM_ZUP1_APPLY_KSHP 0 // 1: write the internal colour that the sharpening pass reads
#endif
#ifndef LUM_ZUP1_ISOTROPIC
#define LUM_ZUP1_ISOTROPIC 0 // 1: no edge analysis; the soft kernel everywhere
#endif

#include "lum_common.h"
#include "zup1_common.h"

#if LUM_HALF
#define LumFloat2 f16vec2
#else
#define LumFloat2 vec2
#endif

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 0) uniform texture2D r_input_color;
layout(set = 0, binding = 1000) uniform sampler s_LinearClamp;
#if LUM_ZUP1_APPLY_KSHP
layout(set = 0, binding = 2000) uniform writeonly image2D rw_internal_upscaled_color;
#define ZUP1_OUTPUT rw_internal_upscaled_color
#else
layout(set = 0, binding = 2001) uniform writeonly image2D rw_upscaled_output;
#define ZUP1_OUTPUT rw_upscaled_output
#endif

// Tap offsets from the texel at floor(s); taps 3, 4, 7 and 8 are the four nearest.
const ivec2 kTaps[12] = ivec2[12](ivec2(0, -1), ivec2(1, -1), ivec2(-1, 0), ivec2(0, 0), ivec2(1, 0), ivec2(2, 0), ivec2(-1, 1),
                                  ivec2(0, 1), ivec2(1, 1), ivec2(2, 1), ivec2(0, 2), ivec2(1, 2));

// Luma steps below this count as flat; it keeps the feature strength of nearly flat areas from
// following the rounding of their tiny steps.
const float kFeatureFloor = 1.0 / 32.0;
const float kMinWeightSum = 1.0e-4;

LumFloat g_luma[12];

// One of the four nearest texels (tap c with its left, right, upper and lower neighbours l, r,
// u, d) adds its central-difference gradient to the tensor (xx, xy, yy) and its feature
// strength, weighted by w.
void Analyse(uint c, uint l, uint r, uint u, uint d, float w, inout vec3 tensor, inout LumFloat feature)
{
    const LumFloat left = g_luma[l], centre = g_luma[c], right = g_luma[r], up = g_luma[u], down = g_luma[d];
    const vec2     g    = vec2(LumFloat2(right - left, down - up));
    tensor += w * vec3(g.x * g.x, g.x * g.y, g.y * g.y);
    // Per axis: the larger one-sided step m against half the central difference. Equal on a
    // ramp (0), half at a step (0.5), the whole step at a one-texel line (1).
    const LumFloat mx = max(abs(right - centre), abs(centre - left));
    const LumFloat my = max(abs(down - centre), abs(centre - up));
    const LumFloat fx = (mx - LumFloat(0.5) * abs(right - left)) / max(mx, LumFloat(kFeatureFloor));
    const LumFloat fy = (my - LumFloat(0.5) * abs(down - up)) / max(my, LumFloat(kFeatureFloor));
    feature += LumFloat(w) * max(fx, fy);
}

void main()
{
    const ivec2 outSize = imageSize(ZUP1_OUTPUT);
    const ivec2 pixel   = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, outSize)))
        return;

    // The input viewport is the render size; the texture may be larger.
    const ivec2 lastTexel = ivec2(round(1.0 / uintBitsToFloat(const1.xy))) - 1;
    // Positions stay in 32-bit floats in every variant: half floats cannot address sub-pixels.
    const vec2  source = vec2(pixel) * uintBitsToFloat(const0.xy) + uintBitsToFloat(const0.zw);
    const vec2  floor0 = floor(source);
    const vec2  f      = source - floor0;
    const ivec2 base   = ivec2(floor0);

    vec4 taps[12];
    for (uint i = 0u; i < 12u; ++i)
    {
        const vec4 texel = texelFetch(sampler2D(r_input_color, s_LinearClamp), clamp(base + kTaps[i], ivec2(0), lastTexel), 0);
        taps[i]          = vec4(Zup1ToWorking(texel.rgb), texel.a);
        g_luma[i]        = LumFloat(Zup1Luma(taps[i].rgb));
    }

    vec2  axis      = vec2(1.0, 0.0); // across the edge
    float feature   = 0.0;
    float coherence = 0.0;
#if !LUM_ZUP1_ISOTROPIC
    vec3     tensor      = vec3(0.0);
    LumFloat halfFeature = LumFloat(0.0);
    Analyse(3u, 2u, 4u, 0u, 7u, (1.0 - f.x) * (1.0 - f.y), tensor, halfFeature);
    Analyse(4u, 3u, 5u, 1u, 8u, f.x * (1.0 - f.y), tensor, halfFeature);
    Analyse(7u, 6u, 8u, 3u, 10u, (1.0 - f.x) * f.y, tensor, halfFeature);
    Analyse(8u, 7u, 9u, 4u, 11u, f.x * f.y, tensor, halfFeature);
    feature = min(2.0 * float(halfFeature), 1.0);
    // The main axis at angle t has (cos 2t, sin 2t) along (xx - yy, 2 xy).
    const vec2  doubled = vec2(tensor.x - tensor.z, 2.0 * tensor.y);
    const float spread  = length(doubled);
    if (spread > 0.0)
    {
        const vec2 unit = doubled / spread;
        axis            = vec2(sqrt(max(0.5 + 0.5 * unit.x, 0.0)), (unit.y >= 0.0 ? 1.0 : -1.0) * sqrt(max(0.5 - 0.5 * unit.x, 0.0)));
        coherence       = min(spread / (tensor.x + tensor.z), 1.0);
    }
#endif
    const float alongScale = 1.0 / (1.0 + feature * coherence);
    const float zero       = 2.0 - feature;

    vec4  sum       = vec4(0.0);
    float weightSum = 0.0;
    for (uint i = 0u; i < 12u; ++i)
    {
        const vec2  d      = vec2(kTaps[i]) - f;
        const float across = dot(d, axis);
        const float along  = dot(d, vec2(-axis.y, axis.x)) * alongScale;
        const float r2     = min(across * across + along * along, 4.0);
        const float window = 1.0 - 0.25 * r2;
        const float weight = (1.0 - r2 / zero) * window * window * window;
        sum += weight * taps[i];
        weightSum += weight;
    }
    vec4 result = sum / max(weightSum, kMinWeightSum);

    const vec4 lo = min(min(taps[3], taps[4]), min(taps[7], taps[8]));
    const vec4 hi = max(max(taps[3], taps[4]), max(taps[7], taps[8]));
    result        = clamp(result, lo, hi);
    imageStore(ZUP1_OUTPUT, pixel, vec4(Zup1FromWorking(result.rgb), result.a));
}
