// Adds the screen-space reflections to the lit colour with split-sum specular weighting: the
// reflection times (F0 * A + B), F0 = lerp(0.04, albedo, metallic) and (A, B) from the BRDF table
// at (N.V, roughness). The pass has no depth, so V is the camera's axis. Blended One / SrcAlpha:
// alpha 1 adds, alpha 0 replaces (the reflection target alone), and (0, 0, 0, 1) leaves the colour
// exactly as it was.

#include "gbuffer.h"

cbuffer ApplyConstants : register(b0)
{
    float3 CameraAxis; // the camera's backward axis in world space
    uint   Zero;
    uint   ShowReflectionTarget;
    uint   ApplyReflections;
    float  Intensity;
    uint   Reserved;
};

Texture2D<float4> Reflections       : register(t0);
Texture2D<float4> NormalTarget      : register(t1);
Texture2D<float4> AlbedoTarget      : register(t2);
Texture2D<float4> MaterialTarget    : register(t3);
Texture2D<float2> BRDFLut           : register(t4);
SamplerState      LinearSampler     : register(s0);

static const float kDielectricF0 = 0.04;

float4 ps_main(float4 position : SV_Position) : SV_Target
{
    const int3   pixel      = int3(position.xy, 0);
    const float3 reflection = Reflections.Load(pixel).rgb;
    if (ShowReflectionTarget != 0)
        return float4(reflection, 0.0);
    if (ApplyReflections == 0)
        return float4(0.0, 0.0, 0.0, 1.0);

    const float3 normal    = DecodeGBufferNormal(NormalTarget.Load(pixel).rgb);
    const float3 albedo    = AlbedoTarget.Load(pixel).rgb;
    const float4 material  = MaterialTarget.Load(pixel);
    const float  roughness = material.g;
    const float  metallic  = material.b;
    const float  NdotV     = saturate(dot(normal, normalize(CameraAxis)));
    const float2 scaleBias = BRDFLut.SampleLevel(LinearSampler, float2(NdotV, roughness), 0.0);
    const float3 f0        = lerp(kDielectricF0.xxx, albedo, metallic);
    return float4(reflection * (f0 * scaleBias.x + scaleBias.y) * Intensity, 1.0);
}
