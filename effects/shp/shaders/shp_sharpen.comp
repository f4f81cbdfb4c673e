#version 460
// Contrast-adaptive sharpening of the 3 x 3 neighbourhood, optionally upscaling. Per channel,
// the centre gets a negative lobe from its four edge neighbours, weighted by the peak and scaled
// by sqrt(headroom / max): the distance of the neighbourhood's range to the ends of [0, 1]
// relative to its maximum, so flat, dark or nearly clipped areas are sharpened little. The
// result is written as c + k (n + s + w + e - 4 c) / (1 + 4 k), whose weights sum to 1 and which
// leaves a flat area exactly as it was. The upscale evaluates that filter at the four input
// pixels around each output pixel's source position and blends them bilinearly.

#extension GL_EXT_shader_image_load_formatted : require
#extension GL_EXT_samplerless_texture_functions : require

// Permutation defines (set by the table build).
#ifndef LUM_SHP_SHARPEN_ONLY
#define LUM_SHP_SHARPEN_ONLY 0 // 1: output pixel = input pixel, no upscale
#endif
#ifndef LUM_SHP_COLOR_SPACE
#define LUM_SHP_COLOR_SPACE 0 // 0 none, 1 sRGB, 2 gamma 2.2, 3 ST 2084, 4 linear HDR x 1/80
#endif

#include "lum_common.h"

#if LUM_HALF
#define LumFloat2 f16vec2
#define LumFloat3 f16vec3
#else
#define LumFloat2 vec2
#define LumFloat3 vec3
#endif

layout(local_size_x = 16, local_size_y = 16) in;

const float kMinDivisor = 1.0e-4; // above the smallest normal 16-bit float

layout(set = 0, binding = 3000, std140) uniform cbSHP
{
    vec2  scale;        // render size / display size
    vec2  offset;       // 0.5 * scale - 0.5: source position of output pixel 0's centre
    float peak;         // -1/8 (least) to -1/5 (most)
    uint  peakHalf;     // the peak as a 16-bit float in the low half
    float scaleX8;
    uint  padding;
};

layout(set = 0, binding = 0) uniform texture2D r_input_color;
layout(set = 0, binding = 2000) uniform image2D rw_output_color;

// Decoding to the space the filter runs in, and back; in 32-bit float, as the curves need it.
vec3 Decode(vec3 v)
{
#if LUM_SHP_COLOR_SPACE == 1
    v = max(v, vec3(0.0));
    return mix(v / 12.92, pow((v + 0.055) / 1.055, vec3(2.4)), greaterThan(v, vec3(0.04045)));
#elif LUM_SHP_COLOR_SPACE == 2
    return pow(max(v, vec3(0.0)), vec3(2.2));
#elif LUM_SHP_COLOR_SPACE == 3
    const float m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    const float c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    const vec3  p  = pow(clamp(v, 0.0, 1.0), vec3(1.0 / m2));
    return pow(max(p - c1, vec3(0.0)) / (c2 - c3 * p), vec3(1.0 / m1));
#elif LUM_SHP_COLOR_SPACE == 4
    return v * (1.0 / 80.0);
#else
    return v;
#endif
}

vec3 Encode(vec3 v)
{
#if LUM_SHP_COLOR_SPACE == 1
    v = max(v, vec3(0.0));
    return mix(v * 12.92, 1.055 * pow(v, vec3(1.0 / 2.4)) - 0.055, greaterThan(v, vec3(0.0031308)));
#elif LUM_SHP_COLOR_SPACE == 2
    return pow(max(v, vec3(0.0)), vec3(1.0 / 2.2));
#elif LUM_SHP_COLOR_SPACE == 3
    const float m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    const float c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    const vec3  p  = pow(clamp(v, 0.0, 1.0), vec3(m1));
    return pow((c1 + c2 * p) / (1.0 + c3 * p), vec3(m2));
#elif LUM_SHP_COLOR_SPACE == 4
    return v * 80.0;
#else
    return v;
#endif
}

ivec2 g_lastTexel; // the last readable input texel: the render size's corner

LumFloat3 Load(ivec2 p)
{
    return LumFloat3(Decode(texelFetch(r_input_color, clamp(p, ivec2(0), g_lastTexel), 0).rgb));
}

// The decoded input around one group's pixels, loaded once: each texel is read by up to 16
// filter taps. A group's 16 source positions per axis span at most 16 texels while the scale is
// at most 1, plus the neighbourhood of the bilinear pair (one before, two after): 20.
const int kTileSide = 20;
shared LumFloat3 s_tile[kTileSide * kTileSide];
ivec2            g_tileOrigin;
bool             g_useTile;

void LoadTile(ivec2 origin, uint localIndex)
{
    for (uint i = localIndex; i < uint(kTileSide * kTileSide); i += 256u)
        s_tile[i] = Load(origin + ivec2(int(i) % kTileSide, int(i) / kTileSide));
}

LumFloat3 Texel(ivec2 p)
{
    if (g_useTile)
    {
        const ivec2 t = p - g_tileOrigin;
        return s_tile[t.y * kTileSide + t.x];
    }
    return Load(p);
}

LumFloat Peak()
{
#if LUM_HALF
    return float16_t(unpackHalf2x16(peakHalf).x);
#else
    return peak;
#endif
}

// The filter at centre c with edge neighbours n, w, e, s and diagonals a, b, d, f.
LumFloat3 Sharpen(LumFloat3 a, LumFloat3 n, LumFloat3 b, LumFloat3 w, LumFloat3 c, LumFloat3 e, LumFloat3 d, LumFloat3 s, LumFloat3 f)
{
    const LumFloat3 lo = min(min(min(a, n), min(b, w)), min(min(c, e), min(min(d, s), f)));
    const LumFloat3 hi = max(max(max(a, n), max(b, w)), max(max(c, e), max(max(d, s), f)));
    const LumFloat3 headroom = min(lo, LumFloat3(1.0) - hi);
    // hi <= 0 gives headroom <= 0 and so no sharpening; the floor only keeps the division finite.
    const LumFloat3 ratio = clamp(headroom / max(hi, LumFloat3(kMinDivisor)), LumFloat3(0.0), LumFloat3(1.0));
    const LumFloat3 amplitude = sqrt(ratio);
    const LumFloat3 k = amplitude * Peak();
    // Paired sums: on a flat area each pair is exactly 2c and the lobe exactly 0.
    return c + k * (((n + s) + (w + e)) - LumFloat(4.0) * c) / (LumFloat3(1.0) + LumFloat(4.0) * k);
}

#if !LUM_SHP_SHARPEN_ONLY
const int        kInnerSide = kTileSide - 2;
shared LumFloat3 s_sharpened[kInnerSide * kInnerSide];

void SharpenTile(uint localIndex)
{
    for (uint i = localIndex; i < uint(kInnerSide * kInnerSide); i += 256u)
    {
        const int x = int(i) % kInnerSide;
        const int y = int(i) / kInnerSide;
        const int c = (y + 1) * kTileSide + x + 1; // the centre in the tile
        s_sharpened[i] = Sharpen(s_tile[c - kTileSide - 1], s_tile[c - kTileSide], s_tile[c - kTileSide + 1], s_tile[c - 1], s_tile[c],
                                 s_tile[c + 1], s_tile[c + kTileSide - 1], s_tile[c + kTileSide], s_tile[c + kTileSide + 1]);
    }
}
#endif

void main()
{
    const ivec2 outSize = imageSize(rw_output_color);
    const ivec2 pixel   = ivec2(gl_GlobalInvocationID.xy);
    // The valid input area: scale x display width, rounded back to the integer it came from.
    const ivec2 renderSize = max(ivec2(round(scale * vec2(outSize))), ivec2(1));
    g_lastTexel            = min(renderSize, textureSize(r_input_color, 0)) - 1;
    const ivec2 groupPixel = ivec2(gl_WorkGroupID.xy) * 16;

#if LUM_SHP_SHARPEN_ONLY
    g_useTile    = true;
    g_tileOrigin = groupPixel - 1;
#else
    // Scaling down would spread a group's sources past the tile: read the texture directly.
    g_useTile    = all(lessThanEqual(scale, vec2(1.0)));
    g_tileOrigin = ivec2(floor(vec2(groupPixel) * scale + offset)) - 1;
#endif
    if (g_useTile)
    {
        LoadTile(g_tileOrigin, gl_LocalInvocationIndex);
        barrier();
#if !LUM_SHP_SHARPEN_ONLY
        // Upscaling filters each input pixel for several outputs: filter the tile's inner
        // pixels once, then blend.
        SharpenTile(gl_LocalInvocationIndex);
        barrier();
#endif
    }
    if (any(greaterThanEqual(pixel, outSize)))
        return;

#if LUM_SHP_SHARPEN_ONLY
    LumFloat3 t[3][3];
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            t[y][x] = Texel(pixel + ivec2(x - 1, y - 1));
    const LumFloat3 result = Sharpen(t[0][0], t[0][1], t[0][2], t[1][0], t[1][1], t[1][2], t[2][0], t[2][1], t[2][2]);
    const float     alpha  = texelFetch(r_input_color, clamp(pixel, ivec2(0), g_lastTexel), 0).a;
#else
    const vec2  source = vec2(pixel) * scale + offset;
    const vec2  floor0 = floor(source);
    const ivec2 base   = ivec2(floor0);
    const LumFloat2 f = LumFloat2(source - floor0);
    LumFloat3 r[2][2];
    if (g_useTile)
    {
        const ivec2 inner = base - g_tileOrigin - 1;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                r[y][x] = s_sharpened[(inner.y + y) * kInnerSide + inner.x + x];
    }
    else
    {
        LumFloat3 t[4][4];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                t[y][x] = Load(base + ivec2(x - 1, y - 1));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                r[y][x] = Sharpen(t[y][x], t[y][x + 1], t[y][x + 2], t[y + 1][x], t[y + 1][x + 1], t[y + 1][x + 2], t[y + 2][x], t[y + 2][x + 1],
                                  t[y + 2][x + 2]);
    }
    // a + (b - a) t, exact where a = b, so a flat area stays flat.
    const LumFloat3 top    = r[0][0] + (r[0][1] - r[0][0]) * f.x;
    const LumFloat3 bottom = r[1][0] + (r[1][1] - r[1][0]) * f.x;
    const LumFloat3 result = top + (bottom - top) * f.y;
    float alphas[4];
    for (int i = 0; i < 4; ++i)
        alphas[i] = texelFetch(r_input_color, clamp(base + ivec2(i & 1, i >> 1), ivec2(0), g_lastTexel), 0).a;
    const float alphaTop = alphas[0] + (alphas[1] - alphas[0]) * float(f.x);
    const float alphaBot = alphas[2] + (alphas[3] - alphas[2]) * float(f.x);
    const float alpha    = alphaTop + (alphaBot - alphaTop) * float(f.y);
#endif
    imageStore(rw_output_color, pixel, vec4(Encode(vec3(result)), alpha));
}
