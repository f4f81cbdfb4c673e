#version 460
// Reconstruction of the previous frame's nearest depth and dilation of depth and motion vectors
// (render resolution).

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 1) uniform texture2D r_input_depth;
layout(set = 0, binding = 2) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 3) uniform texture2D r_input_exposure;
layout(set = 0, binding = 2005, r32ui) uniform coherent uimage2D rw_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 2006, rg16f) uniform writeonly image2D rw_dilated_motion_vectors;
layout(set = 0, binding = 2007, r32f) uniform writeonly image2D rw_dilatedDepth;
layout(set = 0, binding = 2011, r16f) uniform writeonly image2D rw_lock_input_luma;

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iRenderSize)))
        return;
    const float depth = texelFetch(r_input_depth, pixel, 0).r;
    imageAtomicMax(rw_reconstructed_previous_nearest_depth, pixel, floatBitsToUint(max(depth, 0.0)));
    imageStore(rw_dilated_motion_vectors, pixel, vec4(texelFetch(r_input_motion_vectors, pixel, 0).rg, 0.0, 0.0));
    imageStore(rw_dilatedDepth, pixel, vec4(depth));
    imageStore(rw_lock_input_luma, pixel, vec4(Zup2Luma(texelFetch(r_input_color_jittered, pixel, 0).rgb)));
}
