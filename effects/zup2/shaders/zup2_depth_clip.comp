#version 460
// Depth-based disocclusion and input preparation (render resolution).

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

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iRenderSize)))
        return;
    const float reactive    = texelFetch(r_reactive_mask, min(pixel, textureSize(r_reactive_mask, 0) - 1), 0).r;
    const float composition = texelFetch(r_transparency_and_composition_mask,
                                         min(pixel, textureSize(r_transparency_and_composition_mask, 0) - 1), 0).r;
    imageStore(rw_dilated_reactive_masks, pixel, vec4(reactive, composition, 0.0, 0.0));
    imageStore(rw_prepared_input_color, pixel, vec4(texelFetch(r_input_color_jittered, pixel, 0).rgb, 1.0));
}
