#version 460
// Lens effect in one pass: radial chromatic aberration (red and blue fetched at positions scaled
// about the centre, green in place), film grain (hashed value noise per grain cell, advanced by
// the seed, added equally to the three channels so it shifts luminance only) and a vignette
// (a smooth radial falloff multiplied in). Each term is an exact identity at intensity 0.

#include "lum_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 3000, std140) uniform cbLens
{
    float grainScale;  // grain cell size in pixels
    float grainAmount;
    uint  grainSeed;
    uint  pad;
    uvec2 center;      // pixels
    float chromAb;
    float vignette;
};

layout(set = 0, binding = 0) uniform texture2D r_input_texture;
layout(set = 0, binding = 1000) uniform sampler s_LinearClamp;
layout(set = 0, binding = 2000) writeonly uniform image2D rw_output_texture;

// Grain amount 1 moves a pixel by at most 1/16; aberration 1 moves red and blue by half a percent
// of the distance to the centre at the corners.
const float kGrainStrength    = 1.0 / 16.0;
const float kAberrationScale  = 0.005;

// Permuted congruential step with an output permutation: a well-mixed 32-bit hash of 32 bits.
uint LensHash(uint v)
{
    uint state = v * 747796405u + 2891336453u;
    uint word  = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// Noise in [-1, 1] of one grain cell for one seed.
float GrainNoise(uvec2 cell, uint seed)
{
    const uint h = LensHash(cell.x ^ LensHash(cell.y ^ LensHash(seed)));
    return float(h >> 8u) * (2.0 / 16777215.0) - 1.0;
}

void main()
{
    const ivec2 pixel      = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 outputSize = imageSize(rw_output_texture);
    if (pixel.x >= outputSize.x || pixel.y >= outputSize.y)
        return;

    const vec2  c     = vec2(center);
    const vec2  d     = vec2(pixel) + 0.5 - c;
    // Squared distance to the centre, 1 at the corners of the processed area.
    const float r2    = dot(d, d) / max(dot(c, c), 1.0);

    LumFloat4 color = LumFloat4(texelFetch(sampler2D(r_input_texture, s_LinearClamp), pixel, 0));
    if (chromAb != 0.0)
    {
        const vec2  inverseSize = 1.0 / vec2(textureSize(sampler2D(r_input_texture, s_LinearClamp), 0));
        const float shift       = kAberrationScale * chromAb * r2;
        const vec2  red         = (c + d * (1.0 + shift)) * inverseSize;
        const vec2  blue        = (c + d * (1.0 - shift)) * inverseSize;
        color.r = LumFloat(textureLod(sampler2D(r_input_texture, s_LinearClamp), red, 0.0).r);
        color.b = LumFloat(textureLod(sampler2D(r_input_texture, s_LinearClamp), blue, 0.0).b);
    }

    if (grainAmount != 0.0)
    {
        const float scale = grainScale > 0.0 ? grainScale : 1.0;
        const uvec2 cell  = uvec2(floor(vec2(pixel) / scale));
        const LumFloat grain = LumFloat(grainAmount * kGrainStrength * GrainNoise(cell, grainSeed));
        color.rgb += grain;
    }

    if (vignette != 0.0)
    {
        const float falloff = clamp(1.0 - 0.5 * vignette * r2, 0.0, 1.0);
        color.rgb *= LumFloat(falloff * falloff);
    }

    imageStore(rw_output_texture, pixel, vec4(color));
}
