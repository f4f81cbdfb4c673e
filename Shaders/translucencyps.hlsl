// Pixel stage of the translucent pass: the glTF material lit forward by the scene's lights (with
// their shadow maps) and image-based lighting, blended straight-alpha "over" the lit scene.
#include "gbuffer_common.h"
#include "gbuffer.h"

#ifndef TRANS_ALL_TEXTURES_INDEX
#define TRANS_ALL_TEXTURES_INDEX t18
#endif

#define MAX_SHADOW_MAPS 15

cbuffer IBLFactorConstants : register(b3)
{
    float IBLFactor;
    float SpecularIBLFactor;
};

cbuffer SceneLightingCB : register(b4)
{
    LightInformation Lights[MAX_LIGHT_COUNT];
    uint  LightCount;
    uint  UseScreenSpaceShadows;
    uint2 LightingReserved;
};

Texture2D<float2>   BRDFLut     : register(t0);
TextureCube<float4> DiffuseIBL  : register(t1);
TextureCube<float4> SpecularIBL : register(t2);
// t3 the screen-space shadow texture when the scene has one, else shadow-map atlas i at t(3 + i).
Texture2D<float>    ShadowMaps[MAX_SHADOW_MAPS] : register(t3);
Texture2D           MaterialTextures[1000] : register(TRANS_ALL_TEXTURES_INDEX);

SamplerState           LinearSampler      : register(s0);
SamplerState           PointSampler       : register(s1);
SamplerState           LinearSampler2     : register(s2);
SamplerComparisonState ShadowSampler      : register(s3);
SamplerState           MaterialSamplers[20] : register(s4);

#include "lighting_common.h"

struct TranslucentOutput
{
    float4 Color : SV_Target0;
#ifdef ADDITIONAL_TRANSLUCENT_OUTPUTS
    ADDITIONAL_TRANSLUCENT_OUTPUTS
#endif
};

#include "material_sampling.h"

TranslucentOutput MainPS(GBufferVertex input, bool pipelineFrontFace : SV_IsFrontFace)
{
    // The pipeline declares clockwise faces front, which are the glTF back faces.
    const bool isFrontFace = !pipelineFrontFace;

    // [Material]
    float4 albedo;
    float  perceptualRoughness;
    float  metallic;
    EvaluateMaterial(input, albedo, perceptualRoughness, metallic);
    perceptualRoughness = saturate(perceptualRoughness);
    metallic            = saturate(metallic);

#if defined(ID_alphaMask)
    clip(albedo.a - Instance.AlphaCutoff);
#endif

    // [Normal]
#if defined(HAS_NORMAL)
    float3 N = normalize(input.Normal);
#else
    float3 N = normalize(cross(ddy(input.WorldPosition), ddx(input.WorldPosition)));
#endif
#if defined(ID_doublesided)
    if (!isFrontFace)
        N = -N;
#endif
#if defined(ID_normalTexture)
    if (Indices.NormalTexture >= 0)
    {
        const float2 uv = MaterialUV(input, ID_normalTexCoord);
        float3 T, B;
    #if defined(GBUFFER_TANGENT)
        T = normalize(input.Tangent.xyz - N * dot(N, input.Tangent.xyz));
        B = cross(N, T) * (input.Tangent.w < 0.0 ? -1.0 : 1.0);
    #else
        // Cotangent frame from the screen derivatives of position and texture coordinate.
        const float3 dp1  = ddx(input.WorldPosition);
        const float3 dp2  = ddy(input.WorldPosition);
        const float2 duv1 = ddx(uv);
        const float2 duv2 = ddy(uv);
        const float3 dp2perp = cross(dp2, N);
        const float3 dp1perp = cross(N, dp1);
        const float3 t = dp2perp * duv1.x + dp1perp * duv2.x;
        const float3 b = dp2perp * duv1.y + dp1perp * duv2.y;
        const float  invmax = rsqrt(max(max(dot(t, t), dot(b, b)), 1e-20));
        T = t * invmax;
        B = b * invmax;
    #endif
        const float3 tangentNormal = SampleMaterial(Indices.NormalTexture, Indices.NormalSampler, uv, float4(0.5, 0.5, 1.0, 1.0)).xyz * 2.0 - 1.0;
        N = normalize(tangentNormal.x * T + tangentNormal.y * B + tangentNormal.z * N);
    }
#endif

    float ao = 1.0;
#if defined(ID_occlusionTexture)
    ao = SampleMaterial(Indices.OcclusionTexture, Indices.OcclusionSampler, MaterialUV(input, ID_occlusionTexCoord), 1.0.xxxx).r;
#endif
    float3 emissive = Instance.EmissiveFactor.rgb;
#if defined(ID_emissiveTexture)
    emissive *= SampleMaterial(Indices.EmissiveTexture, Indices.EmissiveSampler, MaterialUV(input, ID_emissiveTexCoord), 1.0.xxxx).rgb;
#endif

    // [Lighting]
    const float3 P     = input.WorldPosition;
    const float3 V     = normalize(Scene.CameraPosition.xyz - P);
    const uint2  pixel = uint2(input.Position.xy);
    float3 color = 0.0;
    for (uint i = 0; i < min(LightCount, (uint)MAX_LIGHT_COUNT); ++i)
        color += ShadeLight(Lights[i], P, N, V, albedo.rgb, perceptualRoughness, metallic, pixel);
    color += ImageBasedLighting(N, V, albedo.rgb, perceptualRoughness, metallic) * ao + emissive;

    TranslucentOutput output;
    output.Color = float4(color, saturate(albedo.a));
#ifdef ADDITIONAL_TRANSLUCENT_EXPORTS
    // What a sample's exports may read: the coverage, and how reactive the pixel is. A blended
    // surface is not reactive by itself; its coverage marks it for composition.
    const float Alpha        = output.Color.a;
    const float ReactiveMask = 0.0;
    ADDITIONAL_TRANSLUCENT_EXPORTS
#endif
    return output;
}
