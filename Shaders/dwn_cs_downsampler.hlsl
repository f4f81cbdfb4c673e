// Multi-pass downsampler, compute variant: one dispatch of 8 x 8 groups writes one mip of one
// slice as the mean of each 2 x 2 block of the mip above it.

#ifndef DWN_TARGET_FORMAT
#define DWN_TARGET_FORMAT format_rgba16f
#endif
// 1 when the written view is the UNORM alias of an sRGB texture: the value is encoded by hand.
#ifndef DWN_ENCODE_SRGB
#define DWN_ENCODE_SRGB 0
#endif

cbuffer DownsampleConstants : register(b0)
{
    uint2  DestinationSize;
    float2 InvSourceSize;
    uint   Slice;
    uint3  Padding;
};

Texture2DArray<float4>                            SourceMip      : register(t0);
SamplerState                                      LinearSampler  : register(s0);
[[spv::DWN_TARGET_FORMAT]] RWTexture2DArray<float4> DestinationMip : register(u0);

float3 LinearToSRGB(float3 value)
{
    const float3 low  = value * 12.92;
    const float3 high = 1.055 * pow(max(value, 0.0), 1.0 / 2.4) - 0.055;
    return value <= 0.0031308 ? low : high;
}

[numthreads(8, 8, 1)]
void mainCS(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= DestinationSize.x || id.y >= DestinationSize.y)
        return;

    uint width, height, slices;
    SourceMip.GetDimensions(width, height, slices);
    const uint2 last   = uint2(width, height) - 1;
    const uint2 corner = id.xy * 2;

    // Clamped reads keep an odd source edge inside the image.
    float4 sum = 0.0;
    [unroll] for (uint i = 0; i < 4; ++i)
    {
        const uint2 texel = min(corner + uint2(i & 1, i >> 1), last);
        sum += SourceMip.Load(int4(texel, Slice, 0));
    }
    float4 mean = sum * 0.25;
#if DWN_ENCODE_SRGB
    mean.rgb = LinearToSRGB(mean.rgb);
#endif
    DestinationMip[uint3(id.xy, Slice)] = mean;
}
