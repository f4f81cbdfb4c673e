#version 460
// Reactive mask from the colour before and after translucency: where translucent surfaces
// changed the colour, the accumulation should trust history less. The difference is the
// largest channel difference (flag 0x8) or the luma difference, optionally of the tone-mapped
// colours (0x1, c / (1 + max(rgb))) or of the inversely tone-mapped ones (0x2, c / (1 - max(rgb)),
// for inputs that hold tone-mapped colour), times scale; with 0x4 it becomes binaryValue at or
// above threshold and 0 below.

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
layout(set = 0, binding = 2002) uniform writeonly image2D rw_output_autoreactive;

const uint kToneMap        = 0x1u;
const uint kInverseToneMap = 0x2u;
const uint kThreshold      = 0x4u;
const uint kMaxChannel     = 0x8u;

vec3 Prepare(vec3 c)
{
    c = Zup2SanitizeColor(c);
    if ((flags & kToneMap) != 0u)
        c = Zup2ToneMap(c);
    if ((flags & kInverseToneMap) != 0u)
        c = Zup2InverseToneMap(min(c, vec3(1.0 - 1.0 / 65536.0)));
    return c;
}

void main()
{
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(rw_output_autoreactive))))
        return;
    const vec3  opaque     = Prepare(texelFetch(r_input_opaque_only, pixel, 0).rgb);
    const vec3  color      = Prepare(texelFetch(r_input_color_jittered, pixel, 0).rgb);
    const float difference = (flags & kMaxChannel) != 0u ? Zup2Max3(abs(color - opaque)) : abs(Zup2Luma(color) - Zup2Luma(opaque));
    float       reactive   = difference * scale;
    if ((flags & kThreshold) != 0u)
        reactive = reactive >= threshold ? binaryValue : 0.0;
    reactive = clamp(reactive, 0.0, 1.0);
    imageStore(rw_output_autoreactive, pixel, vec4(reactive));
}
