#version 460
// Reactive mask from the colour before and after translucency.

#extension GL_EXT_samplerless_texture_functions : require

#define ZUP2_NO_MAIN_CONSTANTS
#include "lum_common.h"
#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 3000, std140) uniform cbGenerateReactive
{
    float scale;
    float threshold;
    float binaryValue;
    uint  flags;
};

layout(set = 0, binding = 0) uniform texture2D r_input_opaque_only;
layout(set = 0, binding = 1) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 2002, r8) uniform writeonly image2D rw_output_autoreactive;

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(rw_output_autoreactive))))
        return;
    const vec3 difference = abs(texelFetch(r_input_color_jittered, pixel, 0).rgb - texelFetch(r_input_opaque_only, pixel, 0).rgb);
    const float reactive  = max(max(difference.r, difference.g), difference.b) * scale;
    imageStore(rw_output_autoreactive, pixel, vec4(min(reactive, 1.0)));
}
