// Reads every kind of binding a parameter set writes and combines them per texel.
#include "probe_common.h"

Texture2D<float4>          InputTexture : register(t0);
StructuredBuffer<float4>   InputItems   : register(t1);
SamplerState               PointSampler : register(s0);
RWStructuredBuffer<float4> Output       : register(u0);

cbuffer Constants : register(b0)
{
    float4 Scale;
    uint   Width;
    uint   Height;
    uint   OutputOffset;
    uint   Padding;
};

cbuffer Offsets : register(b1)
{
    float4 Bias;
};

[numthreads(PROBE_GROUP_SIZE, PROBE_GROUP_SIZE, 1)]
void CSMain(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= Width || id.y >= Height)
        return;
    const float2 uv    = (float2(id.xy) + 0.5) / float2(Width, Height);
    const float4 texel = InputTexture.SampleLevel(PointSampler, uv, 0);
    Output[OutputOffset + id.y * Width + id.x] = texel * Scale + InputItems[id.x] + Bias;
}
