#version 460
// Depth of field, pass 4: upsamples the half-resolution layers bilinearly and blends them over the
// sharp input: the far layer by the pixel's own far radius, then the premultiplied near layer over
// the result. Tiles without a radius past the sharp limit keep the input as it is. A thread covers
// the 2 x 2 input pixels of one half-resolution pixel.
//
// With LUM_DOF_OUTPUT_PRE_INIT the output already holds the input: it is read back in place (an
// unformatted storage read) and left untouched where nothing blends.

#include "lum_common.h"
#include "dof_common.h"

#if LUM_DOF_OUTPUT_PRE_INIT
#extension GL_EXT_shader_image_load_formatted : require
#endif

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_input_depth;
layout(set = 0, binding = 1) uniform texture2D r_internal_dilated_radius;
#if !LUM_DOF_OUTPUT_PRE_INIT
layout(set = 0, binding = 2) uniform texture2D r_input_color;
#endif
layout(set = 0, binding = 1000) uniform sampler LinearSampler;
layout(set = 0, binding = 2000, rgba16f) readonly uniform image2D rw_internal_near;
layout(set = 0, binding = 2001, rgba16f) readonly uniform image2D rw_internal_far;
#if LUM_DOF_OUTPUT_PRE_INIT
layout(set = 0, binding = 2002) uniform image2D rw_output_color;
#else
layout(set = 0, binding = 2002) writeonly uniform image2D rw_output_color;
#endif

vec4 Sharp(ivec2 pixel)
{
#if LUM_DOF_OUTPUT_PRE_INIT
    return imageLoad(rw_output_color, pixel);
#else
    return texelFetch(sampler2D(r_input_color, LinearSampler), pixel, 0);
#endif
}

// Bilinear fetch of a half-resolution layer at an input pixel's centre, edges clamped.
vec4 Upsample(ivec2 pixel, bool nearLayer)
{
    const vec2  position = (vec2(pixel) + 0.5) * 0.5 - 0.5;
    const vec2  base     = floor(position);
    const vec2  t        = position - base;
    const ivec2 last     = ivec2(halfSize) - 1;
    vec4 texels[4];
    for (int i = 0; i < 4; ++i)
    {
        const ivec2 texel = clamp(ivec2(base) + ivec2(i & 1, i >> 1), ivec2(0), last);
        texels[i]         = nearLayer ? imageLoad(rw_internal_near, texel) : imageLoad(rw_internal_far, texel);
    }
    return mix(mix(texels[0], texels[1], t.x), mix(texels[2], texels[3], t.x), t.y);
}

void main()
{
    const ivec2 halfPixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(halfPixel, ivec2(halfSize))))
        return;
    const vec2 tile    = texelFetch(sampler2D(r_internal_dilated_radius, LinearSampler), halfPixel / int(kDofTileSize), 0).rg;
    const bool blended = min(max(tile.r, tile.g), cocLimit) >= kDofSharpRadius;

    for (int i = 0; i < 4; ++i)
    {
        const ivec2 pixel = halfPixel * 2 + ivec2(i & 1, i >> 1);
        if (any(greaterThanEqual(pixel, ivec2(fullSize))))
            continue;
        if (!blended)
        {
#if !LUM_DOF_OUTPUT_PRE_INIT
            imageStore(rw_output_color, pixel, Sharp(pixel));
#endif
            continue;
        }
        const float coc     = DofCoc(texelFetch(sampler2D(r_input_depth, LinearSampler), pixel, 0).r);
        // Full weight from a one-pixel far radius on; none at the sharp limit.
        const float farMix  = clamp(-coc / kDofSharpRadius - 1.0, 0.0, 1.0);
        const vec4  near    = Upsample(pixel, true);
        const vec4  sharp   = Sharp(pixel);
        if (farMix == 0.0 && near.a == 0.0)
        {
#if !LUM_DOF_OUTPUT_PRE_INIT
            imageStore(rw_output_color, pixel, sharp);
#endif
            continue;
        }
        LumFloat4 color = LumFloat4(sharp);
        color.rgb       = mix(color.rgb, LumFloat4(Upsample(pixel, false)).rgb, LumFloat(farMix));
        color.rgb       = LumFloat4(near).rgb + LumFloat(1.0 - near.a) * color.rgb;
        imageStore(rw_output_color, pixel, vec4(vec3(color.rgb), sharp.a));
    }
}
