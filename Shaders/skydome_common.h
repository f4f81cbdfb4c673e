// Shared by the sky passes: bindings common to both and the world-space view ray of a pixel.
#ifndef SKYDOME_COMMON_H
#define SKYDOME_COMMON_H

#ifndef NUM_THREAD_X
#define NUM_THREAD_X 8
#endif
#ifndef NUM_THREAD_Y
#define NUM_THREAD_Y 8
#endif
// Storage-image format of the colour target (the compiler would otherwise assume 32-bit float).
#ifndef COLOR_TARGET_FORMAT
#define COLOR_TARGET_FORMAT format_rgba16f
#endif

cbuffer RenderSizeConstants : register(b0)
{
    float4 RenderSize; // width, height, render-to-display ratios
};

#ifdef _VK
[[spv::COLOR_TARGET_FORMAT]]
#endif
RWTexture2D<float4> ColorTarget : register(u0);

// Direction from the camera through the pixel centre. The camera position is the point the
// projection sends to infinity (clip w = 0), whatever the depth convention; the point at clip
// depth 0.5 lies in front of it under both the regular and the inverted convention.
float3 GetViewRay(float4x4 inverseViewProjection, uint2 pixel, uint2 size)
{
    const float2 uv  = (float2(pixel) + 0.5) / float2(size);
    const float2 ndc = float2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);

    const float4 eye   = mul(inverseViewProjection, float4(0.0, 0.0, 1.0, 0.0));
    const float4 ahead = mul(inverseViewProjection, float4(ndc, 0.5, 1.0));
    const float3 eyePosition = abs(eye.w) > 1e-20 ? eye.xyz / eye.w : float3(0.0, 0.0, 0.0);
    return normalize(ahead.xyz / ahead.w - eyePosition);
}

#endif // SKYDOME_COMMON_H
