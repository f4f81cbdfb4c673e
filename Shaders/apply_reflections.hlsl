// Adds the denoised reflections to the lit colour target as split-sum specular: radiance times
// (F0 * scale + bias) from the BRDF table. The blend state adds the output (alpha 1 keeps the
// target); a debug view replaces the target (alpha 0) with the debug image or the reflections.
#include "krf_frame_constants.h"
#include "gbuffer.h"

struct FullscreenVSOutput
{
    float4 Position : SV_Position;
};

Texture2D<float4> ReflectionOutput    : register(t0);
Texture2D<float4> GBufferNormal       : register(t1);
Texture2D<float4> AoRoughnessMetallic : register(t2);
Texture2D<float2> BRDFLut             : register(t3);
Texture2D<float>  Depth               : register(t4);
Texture2D<float4> DebugImage          : register(t5);
Texture2D<float4> GBufferAlbedo       : register(t6);
SamplerState      LinearSampler       : register(s0);

static const float kDielectricF0 = 0.04;

float4 ps_main(FullscreenVSOutput input) : SV_Target0
{
    const int2 pixel = int2(input.Position.xy);
    if (pixel.x >= int(RenderWidth) || pixel.y >= int(RenderHeight))
        return float4(0.0, 0.0, 0.0, 1.0);

#if KRF_DEBUG
    if ((Mask & 0x2000u) != 0u)
    {
        if ((Mask & 0x8000u) != 0u)
            return float4(ReflectionOutput.Load(int3(pixel, 0)).rgb, 0.0);
        return float4(DebugImage.Load(int3(pixel, 0)).rgb, 0.0);
    }
#endif

    const float depth = Depth.Load(int3(pixel, 0));
    if (depth == FAR_DEPTH)
        return float4(0.0, 0.0, 0.0, 1.0);

    const float2 uv        = (float2(pixel) + 0.5) / float2(RenderWidth, RenderHeight);
    const float3 P         = ReconstructWorldPosition(uv, depth, InvViewProjection);
    const float3 camera    = mul(InvView, float4(0.0, 0.0, 0.0, 1.0)).xyz;
    const float3 V         = normalize(camera - P);
    const float3 N         = DecodeGBufferNormal(GBufferNormal.Load(int3(pixel, 0)).xyz);
    const float4 aoRM      = AoRoughnessMetallic.Load(int3(pixel, 0));
    const float3 albedo    = GBufferAlbedo.Load(int3(pixel, 0)).rgb;
    const float3 f0        = lerp(kDielectricF0.xxx, albedo, aoRM.b);
    const float2 scaleBias = BRDFLut.SampleLevel(LinearSampler, float2(saturate(dot(N, V)), aoRM.g), 0.0);
    const float3 radiance  = ReflectionOutput.Load(int3(pixel, 0)).rgb;
    return float4(radiance * (f0 * scaleBias.x + scaleBias.y), 1.0);
}
