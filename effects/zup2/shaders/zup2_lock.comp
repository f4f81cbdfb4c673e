#version 460
// Thin-feature locks; also clears the previous-depth scatter target for the next frame.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_lock_input_luma;
layout(set = 0, binding = 2001, r8) uniform writeonly image2D rw_new_locks;
layout(set = 0, binding = 2002, r32ui) uniform writeonly uimage2D rw_reconstructed_previous_nearest_depth;

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, iRenderSize)))
        return;
    imageStore(rw_reconstructed_previous_nearest_depth, pixel, uvec4(0u));
}
