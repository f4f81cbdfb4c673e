#version 460
// Motion-vector dilation and the forward reprojection of depth (render resolution).
// Each pixel takes the motion vector of the nearest surface among its 3 x 3 neighbours, so thin
// foreground edges carry their own motion rather than the background's; the vector and that
// nearest depth are written as this frame's dilated inputs. The nearest depth is then scattered
// to the pixel of last frame's grid the vector points at, keeping the nearest of everything that
// lands there with an atomic max (the depth clip pass reads it; the lock pass clears it). The
// lock pass's luma of the input colour, in the working space, is written alongside.

#extension GL_EXT_samplerless_texture_functions : require

#include "lum_common.h"
#include "zup2_common.h"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 1) uniform texture2D r_input_depth;
layout(set = 0, binding = 2) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 3) uniform texture2D r_input_exposure;
layout(set = 0, binding = 2005, r32ui) uniform uimage2D rw_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 2006, rg16f) uniform writeonly image2D rw_dilated_motion_vectors;
layout(set = 0, binding = 2007, r32f) uniform writeonly image2D rw_dilatedDepth;
layout(set = 0, binding = 2011, r16f) uniform writeonly image2D rw_lock_input_luma;

// Nearer depths compare greater; NaN counts as the far plane.
float Nearness(float deviceDepth)
{
    if (!Zup2IsFinite(deviceDepth))
        return 0.0;
#if LUM_ZUP2_DEPTH_INVERTED
    return clamp(deviceDepth, 0.0, 1.0);
#else
    return clamp(1.0 - deviceDepth, 0.0, 1.0);
#endif
}

vec2 LoadMotionVector(ivec2 renderPixel)
{
#if LUM_ZUP2_LOW_RES_MOTION_VECTORS
    const ivec2 texel = renderPixel;
#else
    const ivec2 texel = ivec2((vec2(renderPixel) + 0.5) * vec2(iDisplaySize) / vec2(iRenderSize));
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

    ivec2 nearestPixel = pixel;
    float nearest      = -1.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
        {
            const ivec2 p = clamp(pixel + ivec2(x, y), ivec2(0), iRenderSize - 1);
            const float n = Nearness(texelFetch(r_input_depth, p, 0).r);
            // Strictly nearer only: ties keep the earlier tap, so the choice is deterministic.
            if (n > nearest)
            {
                nearest      = n;
                nearestPixel = p;
            }
        }
#if LUM_ZUP2_DEPTH_INVERTED
    const float nearestDepth = nearest;
#else
    const float nearestDepth = 1.0 - nearest;
#endif
    const vec2 motion = LoadMotionVector(nearestPixel);
    imageStore(rw_dilated_motion_vectors, pixel, vec4(motion, 0.0, 0.0));
    imageStore(rw_dilatedDepth, pixel, vec4(nearestDepth));

    const vec2 previous = vec2(pixel) + 0.5 + motion * vec2(iRenderSize);
    if (nearest > 0.0 && all(greaterThanEqual(previous, vec2(0.0))) && all(lessThan(previous, vec2(iRenderSize))))
        imageAtomicMax(rw_reconstructed_previous_nearest_depth, ivec2(previous), floatBitsToUint(nearest));

    const float exposure = Zup2Exposure(texelFetch(r_input_exposure, ivec2(0), 0).r);
    const vec3  working  = Zup2ToWorking(texelFetch(r_input_color_jittered, pixel, 0).rgb, exposure);
    imageStore(rw_lock_input_luma, pixel, vec4(Zup2Luma(working)));
}
