#version 460
// Luma-preserving tone mapping, one texel per invocation. The curve x^a / (b x^e + c) maps the
// luma of the pixel (in the output primaries when a gamut conversion comes first); the colour
// keeps its ratios to the luma, each channel shaped by its saturation exponent and, with the
// shoulder on, pulled toward white by its crosstalk as the mapped luma nears 1. A soft gap rolls
// channels off exponentially below white; the container conversion, clip and display encoding
// follow. Only the invocation's own texel is read, so the input may be the output image.

#include "lum_common.h"

layout(local_size_x = 16, local_size_y = 16) in;

layout(set = 0, binding = 3000, std140) uniform cbTMQ
{
    uvec4 ctl[24];
    uint  shoulder;
    uint  con;
    uint  soft;
    uint  con2;
    uint  clip;
    uint  scaleOnly;
    uint  displayMode;
    uint  padding;
};

layout(set = 0, binding = 0) uniform texture2D r_input_color;
layout(set = 0, binding = 1000) uniform sampler s_LinearClamp;
layout(set = 0, binding = 2000) uniform writeonly image2D rw_output_color;

const uint kDisplayHdr10Pq = 1u;
const uint kDisplaySwHdrPq = 3u;

float Word(uint index) { return uintBitsToFloat(ctl[index >> 2u][index & 3u]); }

vec3 Word3(uint first) { return vec3(Word(first), Word(first + 1u), Word(first + 2u)); }

// Row-major 3 x 3 matrix of words first to first + 8 applied to a column vector.
vec3 Transform(uint first, vec3 v)
{
    return vec3(dot(Word3(first), v), dot(Word3(first + 3u), v), dot(Word3(first + 6u), v));
}

// SMPTE ST 2084 inverse EOTF of luminance normalised to 10000 nits.
vec3 EncodePq(vec3 normalized)
{
    const float m1 = 2610.0 / 16384.0;
    const float m2 = 2523.0 / 4096.0 * 128.0;
    const float c1 = 3424.0 / 4096.0;
    const float c2 = 2413.0 / 4096.0 * 32.0;
    const float c3 = 2392.0 / 4096.0 * 32.0;
    const vec3  p  = pow(clamp(normalized, 0.0, 1.0), vec3(m1));
    return pow((c1 + c2 * p) / (1.0 + c3 * p), vec3(m2));
}

vec3 ToneMap(vec3 color)
{
    color = max(color, vec3(0.0));
    if (con != 0u)
        color = max(Transform(30u, color), vec3(0.0));

    const vec3  lumaWeights = Word3(6u);
    const float luma        = dot(lumaWeights, color);
    if (!(luma > 0.0))
        return vec3(0.0);

    const float contrast = Word(3u);
    const float b        = Word(4u);
    const float c        = Word(5u);
    const float shoulderExponent = contrast * Word(24u);
    const float mapped   = pow(luma, contrast) / (b * pow(luma, shoulderExponent) + c);

    // Ratios to the luma (luma 1), shaped per channel and brought back to luma 1.
    vec3 ratio = pow(color / luma, Word3(0u) / contrast);
    const float ratioLuma = dot(lumaWeights, ratio);
    ratio = ratioLuma > 0.0 ? ratio / ratioLuma : vec3(1.0);
    if (shoulder != 0u)
    {
        const float t = clamp(mapped, 0.0, 1.0);
        ratio = mix(ratio, vec3(1.0), clamp(Word3(9u) * (t * t), 0.0, 1.0));
    }
    vec3 result = mapped * ratio;

    if (soft != 0u)
    {
        const float gap   = Word(28u);
        const float knee  = 1.0 - gap;
        const vec3  above = 1.0 - gap * exp2(-(result / knee - 1.0) * Word(29u));
        result = mix(result, above, greaterThan(result, vec3(knee)));
    }

    if (con2 != 0u)
        result = Transform(15u, result);
    else if (scaleOnly != 0u)
        result *= Word(15u);
    if (clip != 0u)
        result = clamp(result, 0.0, 1.0);

    if (displayMode == kDisplayHdr10Pq || displayMode == kDisplaySwHdrPq)
        return EncodePq(result);
    if (displayMode == 0u)
        return clamp(result, 0.0, 1.0);
    return result;
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 bound = min(textureSize(sampler2D(r_input_color, s_LinearClamp), 0), imageSize(rw_output_color));
    if (any(greaterThanEqual(pixel, bound)))
        return;
    const vec4 texel = texelFetch(sampler2D(r_input_color, s_LinearClamp), pixel, 0);
    imageStore(rw_output_color, pixel, vec4(ToneMap(texel.rgb), texel.a));
}
