// Punctual lights with their shadow maps and split-sum image-based lighting, shared by the
// deferred lighting pass and the forward translucent pass. The includer declares the bindings
// these read: Lights' shadow data in ShadowMaps[MAX_SHADOW_MAPS] (or the screen-space shadow
// texture at ShadowMaps[0] when UseScreenSpaceShadows is set), ShadowSampler, LinearSampler,
// BRDFLut, DiffuseIBL, SpecularIBL, IBLFactor and SpecularIBLFactor.
#ifndef VESSRA_LIGHTING_COMMON_H
#define VESSRA_LIGHTING_COMMON_H

#include "brdf.h"
#include "scene.h"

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

#endif // VESSRA_LIGHTING_COMMON_H
