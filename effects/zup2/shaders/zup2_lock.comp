#version 460
// Thin-feature locks (render resolution). A pixel whose luma is a ridge or a valley across one
// axis (beyond both neighbours on that axis by a contrast threshold) belongs to a feature about
// one pixel thin, which the jittered samples hit only now and then; the display pixel its sample
// lands on gets a new lock, and the accumulation then shields that pixel's history from the
// neighbourhood clamp that would otherwise wash the feature out. The pass also clears the
// reconstructed previous depth for the next frame's scatter.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_lock_input_luma;
layout(set = 0, binding = 2001, r8) uniform writeonly image2D rw_new_locks;
layout(set = 0, binding = 2002, r32ui) uniform writeonly uimage2D rw_reconstructed_previous_nearest_depth;

const float kMinContrast      = 1.0 / 32.0;
const float kRelativeContrast = 0.25; // of the brighter side

float LoadLuma(ivec2 p) { return texelFetch(r_lock_input_luma, clamp(p, ivec2(0), iRenderSize - 1), 0).r; }

// Whether c stands out against both a and b, in the same direction, by the threshold.
bool IsRidge(float a, float c, float b)
{
    const float threshold = max(kMinContrast, kRelativeContrast * max(max(a, b), c));
    return (c - max(a, b) > threshold) || (min(a, b) - c > threshold);
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iRenderSize)))
        return;
    imageStore(rw_reconstructed_previous_nearest_depth, pixel, uvec4(0u));

    const float c = LoadLuma(pixel);
    const bool  thin = IsRidge(LoadLuma(pixel + ivec2(-1, 0)), c, LoadLuma(pixel + ivec2(1, 0))) ||
                      IsRidge(LoadLuma(pixel + ivec2(0, -1)), c, LoadLuma(pixel + ivec2(0, 1)));
    if (!thin)
        return;
    const vec2 display = (vec2(pixel) + 0.5 + fJitter) * vec2(iDisplaySize) / vec2(iRenderSize);
    if (all(greaterThanEqual(display, vec2(0.0))) && all(lessThan(display, vec2(iDisplaySize))))
        imageStore(rw_new_locks, ivec2(display), vec4(1.0));
}
