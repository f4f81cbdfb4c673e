#version 460
// Depth-based disocclusion and input preparation (render resolution).
// A pixel is disoccluded when last frame saw something nearer where it came from: the
// reconstructed previous nearest depth at the pixel's previous position is compared with its own
// view depth, and a gap beyond a tolerance (a share of the depth, at least a few pixel
// footprints, so slanted surfaces do not trip it) ramps the disocclusion up. A motion vector that
// differs much from the one last frame had there counts the same way. Two masks follow, both
// dilated over 3 x 3 pixels: R lowers the history's weight (reactive mask, disocclusion, motion
// change), G drops locks (transparency-and-composition mask, disocclusion). The input colour is
// written in the working space the accumulation blends in.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform utexture2D r_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 1) uniform texture2D r_dilated_motion_vectors;
layout(set = 0, binding = 2) uniform texture2D r_dilatedDepth;
layout(set = 0, binding = 3) uniform texture2D r_reactive_mask;
layout(set = 0, binding = 4) uniform texture2D r_transparency_and_composition_mask;
layout(set = 0, binding = 6) uniform texture2D r_previous_dilated_motion_vectors;
layout(set = 0, binding = 7) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 8) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 10) uniform texture2D r_input_exposure;
layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;
layout(set = 0, binding = 2012, rg8) uniform writeonly image2D rw_dilated_reactive_masks;
layout(set = 0, binding = 2013, rgba16f) uniform writeonly image2D rw_prepared_input_color;

const float kRelativeDepthTolerance = 0.02; // of the view depth
const float kFootprintTolerance     = 2.0;  // pixel footprints
const float kMotionChangeStart      = 2.0;  // render pixels of change before it counts
const float kMotionChangeRange      = 4.0;

// Masks may be the 1 x 1 defaults: their texel coordinates are clamped.
float LoadMask(texture2D mask, ivec2 pixel) { return texelFetch(mask, min(pixel, textureSize(mask, 0) - 1), 0).r; }

float Disocclusion(ivec2 pixel)
{
    const vec2  motion   = texelFetch(r_dilated_motion_vectors, pixel, 0).xy;
    const vec2  previous = vec2(pixel) + 0.5 + motion * vec2(iRenderSize);
    if (any(lessThan(previous, vec2(0.0))) || any(greaterThanEqual(previous, vec2(iRenderSize))))
        return 0.0; // off screen last frame: the accumulation finds no history there anyway

    const ivec2 previousPixel = ivec2(previous);
    const float nearness      = uintBitsToFloat(texelFetch(r_reconstructed_previous_nearest_depth, previousPixel, 0).r);
    float       disocclusion  = 0.0;
    if (nearness > 0.0 && Zup2IsFinite(nearness))
    {
#if LUM_ZUP2_DEPTH_INVERTED
        const float previousDepth = nearness;
#else
        const float previousDepth = 1.0 - nearness;
#endif
        const float viewDepth      = abs(Zup2ViewDepth(texelFetch(r_dilatedDepth, pixel, 0).r));
        const float previousView   = abs(Zup2ViewDepth(previousDepth));
        const float footprint      = viewDepth * 2.0 * fTanHalfFOV / float(iRenderSize.x);
        const float tolerance      = max(kRelativeDepthTolerance * viewDepth, kFootprintTolerance * footprint);
        const float gap            = viewDepth - previousView;
        if (Zup2IsFinite(gap) && Zup2IsFinite(tolerance) && tolerance > 0.0)
            disocclusion = clamp((gap - tolerance) / tolerance, 0.0, 1.0);
    }

    const vec2  previousMotion = texelFetch(r_previous_dilated_motion_vectors, previousPixel, 0).xy;
    const float change         = length((motion - previousMotion) * vec2(iRenderSize));
    if (Zup2IsFinite(change))
        disocclusion = max(disocclusion, clamp((change - kMotionChangeStart) / kMotionChangeRange, 0.0, 1.0));
    return disocclusion;
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iRenderSize)))
        return;

    // Last frame's reprojection targets mean nothing on the first frame of a history.
    const float disocclusion = iFrameIndex > 0 ? Disocclusion(pixel) : 0.0;
    float       reactive     = 0.0;
    float       composition  = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            const ivec2 p = clamp(pixel + ivec2(x, y), ivec2(0), iRenderSize - 1);
            reactive      = max(reactive, LoadMask(r_reactive_mask, p));
            composition   = max(composition, LoadMask(r_transparency_and_composition_mask, p));
        }
    imageStore(rw_dilated_reactive_masks, pixel, vec4(max(reactive, disocclusion), max(composition, disocclusion), 0.0, 0.0));

    const float exposure = Zup2Exposure(texelFetch(r_input_exposure, ivec2(0), 0).r);
    imageStore(rw_prepared_input_color, pixel, vec4(Zup2ToWorking(texelFetch(r_input_color_jittered, pixel, 0).rgb, exposure), 1.0));
}
