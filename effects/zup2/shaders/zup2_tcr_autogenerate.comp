#version 460
// Transparency, composition and reactive masks generated from the colour before (opaque only)
// and after translucency (render resolution). The translucent contribution is their
// difference, taken on tone-mapped colour c / (1 + max(rgb)) so that bright HDR values compare
// like dim ones. Where there is such a contribution, now or at the pixel's previous position
// last frame, beyond fTcThreshold, the composition mask rises (fTcScale per unit of
// contribution); where the contribution itself changed since last frame, the reactive mask
// rises (fReactiveScale per unit, at most fReactiveMax). Given masks are kept where they say
// more. Both colours are stored for the next frame.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 3001, std140) uniform cbGenerateReactive
{
    float fTcThreshold;
    float fTcScale;
    float fReactiveScale;
    float fReactiveMax;
};

layout(set = 0, binding = 0) uniform texture2D r_input_opaque_only;
layout(set = 0, binding = 1) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 2) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 3) uniform texture2D r_input_prev_color_pre_alpha;
layout(set = 0, binding = 4) uniform texture2D r_input_prev_color_post_alpha;
layout(set = 0, binding = 5) uniform texture2D r_reactive_mask;
layout(set = 0, binding = 6) uniform texture2D r_transparency_and_composition_mask;
layout(set = 0, binding = 2007, r8) uniform writeonly image2D rw_output_autoreactive;
layout(set = 0, binding = 2008, r8) uniform writeonly image2D rw_output_autocomposition;
layout(set = 0, binding = 2009, r11f_g11f_b10f) uniform writeonly image2D rw_output_prev_color_pre_alpha;
layout(set = 0, binding = 2010, r11f_g11f_b10f) uniform writeonly image2D rw_output_prev_color_post_alpha;

const float kLargestStored = 64512.0; // the largest 11- and 10-bit float

float LoadMask(texture2D mask, ivec2 pixel) { return texelFetch(mask, min(pixel, textureSize(mask, 0) - 1), 0).r; }

vec2 LoadMotion(ivec2 pixel)
{
#if LUM_ZUP2_LOW_RES_MOTION_VECTORS
    const ivec2 texel = pixel;
#else
    const ivec2 texel = ivec2((vec2(pixel) + 0.5) * vec2(iDisplaySize) / vec2(iRenderSize));
#endif
    vec2 motion = texelFetch(r_input_motion_vectors, clamp(texel, ivec2(0), textureSize(r_input_motion_vectors, 0) - 1), 0).xy *
                  fMotionVectorScale;
#if LUM_ZUP2_JITTERED_MOTION_VECTORS
    motion += fMotionVectorJitterCancellation;
#endif
    return Zup2IsFinite(motion) ? motion : vec2(0.0);
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iRenderSize)))
        return;

    const vec3  opaque       = Zup2SanitizeColor(texelFetch(r_input_opaque_only, pixel, 0).rgb);
    const vec3  color        = Zup2SanitizeColor(texelFetch(r_input_color_jittered, pixel, 0).rgb);
    const vec3  contribution = Zup2ToneMap(color) - Zup2ToneMap(opaque);
    float       previousContribution = Zup2Max3(abs(contribution));
    float       change               = 0.0;

    const vec2 previous = vec2(pixel) + 0.5 + LoadMotion(pixel) * vec2(iRenderSize);
    if (iFrameIndex > 0 && all(greaterThanEqual(previous, vec2(0.0))) && all(lessThan(previous, vec2(iRenderSize))))
    {
        const ivec2 p    = ivec2(previous);
        const vec3  was  = Zup2ToneMap(Zup2SanitizeColor(texelFetch(r_input_prev_color_post_alpha, p, 0).rgb)) -
                          Zup2ToneMap(Zup2SanitizeColor(texelFetch(r_input_prev_color_pre_alpha, p, 0).rgb));
        previousContribution = Zup2Max3(abs(was));
        change               = Zup2Max3(abs(contribution - was));
    }

    const float strongest   = max(Zup2Max3(abs(contribution)), previousContribution);
    const float composition = strongest > fTcThreshold ? clamp(strongest * fTcScale, 0.0, 1.0) : 0.0;
    const float reactive    = clamp(min(change * fReactiveScale, fReactiveMax), 0.0, 1.0);
    imageStore(rw_output_autoreactive, pixel, vec4(max(reactive, LoadMask(r_reactive_mask, pixel))));
    imageStore(rw_output_autocomposition, pixel, vec4(max(composition, LoadMask(r_transparency_and_composition_mask, pixel))));
    imageStore(rw_output_prev_color_pre_alpha, pixel, vec4(min(opaque, vec3(kLargestStored)), 0.0));
    imageStore(rw_output_prev_color_post_alpha, pixel, vec4(min(color, vec3(kLargestStored)), 0.0));
}
