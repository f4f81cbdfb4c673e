// Deferred lighting: every G-buffer pixel lit by the scene's punctual lights (with their shadow
// maps) and by split-sum image-based lighting, written to the colour target. Pixels at the far
// depth are left untouched so whatever was drawn there before (the sky) stays.
#include "scene.h"
#include "gbuffer.h"
#include "brdf.h"

#ifndef NUM_THREAD_X
#define NUM_THREAD_X 8
#endif
#ifndef NUM_THREAD_Y
#define NUM_THREAD_Y 8
#endif
#ifndef FAR_DEPTH
#define FAR_DEPTH 1.0
#endif

#define MAX_SHADOW_MAPS 15

cbuffer SceneInformationCB : register(b0)
{
    SceneInformation Scene;
};

cbuffer SceneLightingCB : register(b1)
{
    LightInformation Lights[MAX_LIGHT_COUNT];
    uint  LightCount;
    uint  UseScreenSpaceShadows;
    uint2 LightingReserved;
};

cbuffer IBLFactorConstants : register(b2)
{
    float IBLFactor;
    float SpecularIBLFactor;
};

Texture2D<float4>   GBufferAlbedo              : register(t0);
Texture2D<float4>   GBufferNormal              : register(t1);
Texture2D<float4>   GBufferAoRoughnessMetallic : register(t2);
Texture2D<float>    GBufferDepth               : register(t3);
Texture2D<float2>   BRDFLut                    : register(t4);
TextureCube<float4> DiffuseIBL                 : register(t5);
TextureCube<float4> SpecularIBL                : register(t6);
// t7 the screen-space shadow texture when the scene has one, else shadow-map atlas i at t(7 + i).
Texture2D<float>    ShadowMaps[MAX_SHADOW_MAPS] : register(t7);

[[spv::format_rgba16f]]
RWTexture2D<float4> ColorTarget : register(u0);

SamplerState           PointSampler      : register(s0);
SamplerComparisonState ShadowSampler     : register(s1);
SamplerState           LinearSampler     : register(s2);
SamplerState           PointWrapSampler  : register(s3);
SamplerState           LinearWrapSampler : register(s4);

#include "lighting_common.h"

[numthreads(NUM_THREAD_X, NUM_THREAD_Y, 1)]
void MainCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    // The G-buffer covers the render size, which is smaller than the colour target while an
    // upscaler runs.
    const uint  width  = uint(Scene.RenderSize.x);
    const uint  height = uint(Scene.RenderSize.y);
    const uint2 pixel  = dispatchThreadId.xy;
    if (pixel.x >= width || pixel.y >= height)
        return;

    const float depth = GBufferDepth.Load(int3(pixel, 0));
    if (depth == FAR_DEPTH)
        return;

    const float2 uv        = (float2(pixel) + 0.5) / float2(width, height);
    const float3 P         = ReconstructWorldPosition(uv, depth, Scene.InverseViewProjection);
    const float3 V         = normalize(Scene.CameraPosition.xyz - P);
    const float3 N         = DecodeGBufferNormal(GBufferNormal.Load(int3(pixel, 0)).xyz);
    const float3 albedo    = GBufferAlbedo.Load(int3(pixel, 0)).rgb;
    const float4 aoRM      = GBufferAoRoughnessMetallic.Load(int3(pixel, 0));
    const float  roughness = aoRM.g;
    const float  metallic  = aoRM.b;

    float3 color = 0.0;
    for (uint i = 0; i < min(LightCount, (uint)MAX_LIGHT_COUNT); ++i)
        color += ShadeLight(Lights[i], P, N, V, albedo, roughness, metallic, pixel);

    float3 ambient = ImageBasedLighting(N, V, albedo, roughness, metallic);
#if DEF_SSAO
    ambient *= aoRM.r;
#endif
    ColorTarget[pixel] = float4(color + ambient, 1.0);
}
