#version 460
// Accumulation of the jittered render samples into the display-resolution history.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_input_exposure;
layout(set = 0, binding = 1) uniform texture2D r_dilated_reactive_masks;
#if LUM_ZUP2_LOW_RES_MOTION_VECTORS
layout(set = 0, binding = 2) uniform texture2D r_dilated_motion_vectors;
#else
layout(set = 0, binding = 2) uniform texture2D r_input_motion_vectors;
#endif
layout(set = 0, binding = 3) uniform texture2D r_internal_upscaled_color;
layout(set = 0, binding = 4) uniform texture2D r_lock_status;
layout(set = 0, binding = 6) uniform texture2D r_prepared_input_color;
#if LUM_ZUP2_LANCZOS_LUT
layout(set = 0, binding = 8) uniform texture2D r_lanczos_lut;
#endif
layout(set = 0, binding = 10) uniform texture2D r_imgMips;
layout(set = 0, binding = 12) uniform texture2D r_luma_history;
layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;
layout(set = 0, binding = 2013, rgba16f) uniform writeonly image2D rw_internal_upscaled_color;
layout(set = 0, binding = 2014, rg16f) uniform writeonly image2D rw_lock_status;
#if !LUM_ZUP2_SHARPEN
layout(set = 0, binding = 2015) uniform writeonly image2D rw_upscaled_output;
#endif
layout(set = 0, binding = 2016, r8) uniform writeonly image2D rw_new_locks;
layout(set = 0, binding = 2017, rgba8) uniform writeonly image2D rw_luma_history;

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iDisplaySize)))
        return;
    // Bilinear upscale of the valid corner of the prepared colour.
    const vec2 uv    = (vec2(pixel) + 0.5) / vec2(iDisplaySize) * vec2(iRenderSize) / vec2(iMaxRenderSize);
    const vec3 color = textureLod(sampler2D(r_prepared_input_color, s_LinearClamp), uv, 0.0).rgb;
    imageStore(rw_internal_upscaled_color, pixel, vec4(color, 1.0));
    imageStore(rw_lock_status, pixel, vec4(0.0));
    imageStore(rw_new_locks, pixel, vec4(0.0));
    imageStore(rw_luma_history, pixel, vec4(0.0));
#if !LUM_ZUP2_SHARPEN
    imageStore(rw_upscaled_output, pixel, vec4(color, 1.0));
#endif
}
