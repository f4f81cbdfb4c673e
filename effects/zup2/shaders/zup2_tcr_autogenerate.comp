#version 460
// Transparency, composition and reactive masks from this and the previous frame's colours
// before and after translucency.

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

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iRenderSize)))
        return;
    const vec3 opaque = texelFetch(r_input_opaque_only, pixel, 0).rgb;
    const vec3 color  = texelFetch(r_input_color_jittered, pixel, 0).rgb;
    imageStore(rw_output_autoreactive, pixel, vec4(0.0));
    imageStore(rw_output_autocomposition, pixel, vec4(0.0));
    imageStore(rw_output_prev_color_pre_alpha, pixel, vec4(opaque, 0.0));
    imageStore(rw_output_prev_color_post_alpha, pixel, vec4(color, 0.0));
}
