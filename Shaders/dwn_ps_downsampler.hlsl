// Multi-pass downsampler, pixel-shader variant: one full-screen draw writes one mip of one slice
// from the mip above it. A bilinear tap at the shared corner of a 2 x 2 source block is the
// block's mean.

cbuffer DownsampleConstants : register(b0)
{
    uint2  DestinationSize;    // of the written mip
    float2 InvSourceSize;      // 1 / size of the mip read
    uint   Slice;              // unused here: the view holds one slice
    uint3  Padding;
};

Texture2DArray<float4> SourceMip     : register(t0);
SamplerState           LinearSampler : register(s0);

struct DownsamplePSInput
{
    float4 Position : SV_Position;
};

float4 mainPS(DownsamplePSInput input) : SV_Target
{
    // Destination texel (x, y) centres at x + 0.5; its block's shared corner is source texel 2x + 1.
    const float2 uv = input.Position.xy * 2.0 * InvSourceSize;
    return SourceMip.SampleLevel(LinearSampler, float3(uv, 0.0), 0.0);
}
