#version 460
// Luminance pyramid and auto exposure over 64 x 64 tiles of the input colour.

#extension GL_EXT_samplerless_texture_functions : require

#include "zup2_common.h"

layout(local_size_x = 256) in;

layout(set = 0, binding = 3001, std140) uniform cbDWN
{
    uint  mips;
    uint  numWorkGroups;
    uvec2 workGroupOffset;
    uvec2 renderSize;
};

layout(set = 0, binding = 0) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 1001) uniform sampler s_LinearClamp;
layout(set = 0, binding = 2001, r32ui) uniform coherent uimage2D rw_dwn_global_atomic;
layout(set = 0, binding = 2002, r16f) uniform coherent image2D rw_img_mip_shading_change;
layout(set = 0, binding = 2003, r16f) uniform coherent image2D rw_img_mip_5;
layout(set = 0, binding = 2004, rg32f) uniform coherent image2D rw_auto_exposure;

void main()
{
    if (gl_WorkGroupID.xy == uvec2(0) && gl_LocalInvocationIndex == 0u)
    {
        imageStore(rw_auto_exposure, ivec2(0), vec4(1.0, 0.0, 0.0, 0.0));
        imageStore(rw_dwn_global_atomic, ivec2(0), uvec4(0u));
    }
}
