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

// [Shadows]

// The first cascade whose projection holds the point: the cascades cover growing slices of the
// view depth from the camera outwards, each grown on every side, so the first that holds a point
// is the one its view-depth slice picks.
int FindCascade(LightInformation light, float3 worldPosition, out float3 shadowCoord)
{
    shadowCoord = 0.0;
    const int cascades = max(light.NumCascades, 1);
    for (int c = 0; c < cascades; ++c)
    {
        if (light.ShadowMapIndex[c] < 0)
            continue;
        const float4 clip = mul(light.ViewProjections[c], float4(worldPosition, 1.0));
        const float3 ndc  = clip.xyz / clip.w;
        if (all(abs(ndc.xy) <= 1.0) && ndc.z >= 0.0 && ndc.z <= 1.0)
        {
            shadowCoord = ndc;
            return c;
        }
    }
    return -1;
}

// Fraction of the 3x3 comparison taps around the point's cell texel that see the light. atlas
// must be a constant: the compiler offers no non-uniform resource indexing.
float ShadowPCF(uint atlas, float4 transformation, float3 ndc, float depthBias)
{
    const float2 uv = ndc.xy * transformation.xy + transformation.zw;
    // The bias comes signed for the depth direction (negated under inverted depth): taking it off
    // moves the point towards the light either way.
    const float  reference = ndc.z - depthBias;
    uint width, height;
    ShadowMaps[atlas].GetDimensions(width, height);
    const float2 texel = 1.0 / float2(width, height);
    // Taps stay inside the light's cell.
    const float2 cellMin = min(transformation.zw - abs(transformation.xy), transformation.zw + abs(transformation.xy)) + 0.5 * texel;
    const float2 cellMax = max(transformation.zw - abs(transformation.xy), transformation.zw + abs(transformation.xy)) - 0.5 * texel;
    float lit = 0.0;
    [unroll] for (int y = -1; y <= 1; ++y)
    {
        [unroll] for (int x = -1; x <= 1; ++x)
        {
            const float2 tap = clamp(uv + float2(x, y) * texel, cellMin, cellMax);
            lit += ShadowMaps[atlas].SampleCmpLevelZero(ShadowSampler, tap, reference);
        }
    }
    return lit / 9.0;
}

float LightShadow(LightInformation light, float3 worldPosition, uint2 pixel)
{
    if (UseScreenSpaceShadows != 0)
        return ShadowMaps[0].Load(int3(pixel, 0));
    float3 ndc;
    const int cascade = FindCascade(light, worldPosition, ndc);
    if (cascade < 0)
        return 1.0;
    const int atlas = light.ShadowMapIndex[cascade];
    // The atlas may differ between neighbouring pixels: pick it by constant index.
    float lit = 1.0;
    [unroll] for (uint a = 0; a < MAX_SHADOW_MAPS; ++a)
    {
        if (atlas == int(a))
            lit = ShadowPCF(a, light.ShadowMapTransformation[cascade], ndc, light.DepthBias);
    }
    return lit;
}

// [Lights]

// glTF punctual-light falloff: inverse square, windowed to reach zero at the range.
float RangeAttenuation(float distance, float range)
{
    const float inverseSquare = 1.0 / max(distance * distance, 1e-4);
    if (range <= 0.0)
        return inverseSquare;
    const float ratio = distance / range;
    const float window = saturate(1.0 - ratio * ratio * ratio * ratio);
    return window * window * inverseSquare;
}

float SpotAttenuation(float3 L, float3 lightDirection, float innerCone, float outerCone)
{
    const float cosOuter = cos(outerCone);
    const float scale    = 1.0 / max(cos(innerCone) - cosOuter, 1e-3);
    const float t        = saturate((dot(L, lightDirection) - cosOuter) * scale);
    return t * t;
}

float3 ShadeLight(LightInformation light, float3 P, float3 N, float3 V, float3 albedo, float roughness, float metallic, uint2 pixel)
{
    float3 L;
    float  attenuation = 1.0;
    const float3 direction = normalize(light.Direction);
    if (light.Type == LIGHT_TYPE_DIRECTIONAL)
    {
        L = direction;
    }
    else
    {
        const float3 toLight  = light.Position - P;
        const float  distance = length(toLight);
        L = toLight / max(distance, 1e-6);
        attenuation = RangeAttenuation(distance, light.Range);
        if (light.Type == LIGHT_TYPE_SPOT)
            attenuation *= SpotAttenuation(L, direction, light.InnerConeAngle, light.OuterConeAngle);
    }
    if (attenuation <= 0.0 || dot(N, L) <= 0.0)
        return 0.0;
    const float shadow = LightShadow(light, P, pixel);
    return EvaluateBRDF(N, V, L, albedo, roughness, metallic) * light.Color * light.Intensity * attenuation * shadow;
}

// [Image-based lighting]

float3 ImageBasedLighting(float3 N, float3 V, float3 albedo, float roughness, float metallic)
{
    const float  NdotV = saturate(dot(N, V));
    const float3 R     = reflect(-V, N);
    const float3 f0    = lerp(kDielectricF0.xxx, albedo, metallic);

    const float3 irradiance = DiffuseIBL.SampleLevel(LinearSampler, N, 0.0).rgb;
    const float3 diffuse    = irradiance * albedo * (1.0 - metallic);

    uint width, height, mips;
    SpecularIBL.GetDimensions(0, width, height, mips);
    const float3 prefiltered = SpecularIBL.SampleLevel(LinearSampler, R, roughness * float(mips - 1)).rgb;
    const float2 scaleBias   = BRDFLut.SampleLevel(LinearSampler, float2(NdotV, roughness), 0.0);
    const float3 specular    = prefiltered * (f0 * scaleBias.x + scaleBias.y);

    return diffuse * IBLFactor + specular * SpecularIBLFactor;
}

[numthreads(NUM_THREAD_X, NUM_THREAD_Y, 1)]
void MainCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    uint width, height;
    ColorTarget.GetDimensions(width, height);
    const uint2 pixel = dispatchThreadId.xy;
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
