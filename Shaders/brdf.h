// Cook-Torrance specular (GGX distribution, height-correlated Smith visibility, Schlick Fresnel)
// with a Lambert diffuse lobe, and the glTF conversion of specular-glossiness materials.
#ifndef VESSRA_BRDF_H
#define VESSRA_BRDF_H

#define BRDF_PI 3.14159265358979

static const float kDielectricF0 = 0.04;
// Keeps the GGX lobe finite for mirror-like surfaces.
static const float kMinAlpha = 0.002;

float DistributionGGX(float NdotH, float alpha)
{
    const float a2 = alpha * alpha;
    const float d  = NdotH * NdotH * (a2 - 1.0) + 1.0;
    return a2 / (BRDF_PI * d * d);
}

float VisibilitySmithHeightCorrelated(float NdotV, float NdotL, float alpha)
{
    const float a2 = alpha * alpha;
    const float v  = NdotL * sqrt(NdotV * NdotV * (1.0 - a2) + a2);
    const float l  = NdotV * sqrt(NdotL * NdotL * (1.0 - a2) + a2);
    return 0.5 / max(v + l, 1e-6);
}

float3 FresnelSchlick(float3 f0, float VdotH)
{
    return f0 + (1.0 - f0) * pow(1.0 - saturate(VdotH), 5.0);
}

// Radiance reflected towards V per unit of irradiance from L (already multiplied by N.L).
float3 EvaluateBRDF(float3 N, float3 V, float3 L, float3 albedo, float perceptualRoughness, float metallic)
{
    const float NdotL = saturate(dot(N, L));
    if (NdotL <= 0.0)
        return 0.0;
    const float3 H     = normalize(V + L);
    const float  NdotV = max(dot(N, V), 1e-4);
    const float  NdotH = saturate(dot(N, H));
    const float  VdotH = saturate(dot(V, H));
    const float  alpha = max(perceptualRoughness * perceptualRoughness, kMinAlpha);

    const float3 f0      = lerp(kDielectricF0.xxx, albedo, metallic);
    const float3 F       = FresnelSchlick(f0, VdotH);
    const float3 diffuse = (1.0 - F) * (1.0 - metallic) * albedo / BRDF_PI;
    const float3 spec    = F * DistributionGGX(NdotH, alpha) * VisibilitySmithHeightCorrelated(NdotV, NdotL, alpha);
    return (diffuse + spec) * NdotL;
}

float PerceivedBrightness(float3 c)
{
    return sqrt(0.299 * c.r * c.r + 0.587 * c.g * c.g + 0.114 * c.b * c.b);
}

// The metallic value whose metallic-roughness material reflects like the given diffuse and
// specular brightnesses.
float SolveMetallic(float diffuse, float specular, float oneMinusSpecularStrength)
{
    if (specular < kDielectricF0)
        return 0.0;
    const float a = kDielectricF0;
    const float b = diffuse * oneMinusSpecularStrength / (1.0 - kDielectricF0) + specular - 2.0 * kDielectricF0;
    const float c = kDielectricF0 - specular;
    const float d = max(b * b - 4.0 * a * c, 0.0);
    return saturate((-b + sqrt(d)) / (2.0 * a));
}

// Base colour and metallic of a specular-glossiness material.
void SpecularGlossinessToMetallic(float3 diffuse, float3 specular, out float3 baseColor, out float metallic)
{
    const float oneMinusSpecularStrength = 1.0 - max(specular.r, max(specular.g, specular.b));
    metallic = SolveMetallic(PerceivedBrightness(diffuse), PerceivedBrightness(specular), oneMinusSpecularStrength);
    const float3 fromDiffuse  = diffuse * oneMinusSpecularStrength / ((1.0 - kDielectricF0) * max(1.0 - metallic, 1e-4));
    const float3 fromSpecular = (specular - kDielectricF0 * (1.0 - metallic)) / max(metallic, 1e-4);
    baseColor = saturate(lerp(fromDiffuse, fromSpecular, metallic * metallic));
}

#endif // VESSRA_BRDF_H
