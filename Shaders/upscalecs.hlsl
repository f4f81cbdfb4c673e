// The plain upscalers: each display pixel of the colour target samples the render-size
// intermediate colour at its centre's UV. MainCS samples with the point (method 1) or the
// linear sampler (method 2); BicubicMainCS filters with the Catmull-Rom cubic (B = 0, C = 0.5),
// its 4 x 4 taps gathered as 3 x 3 bilinear fetches: per axis the two middle weights are merged
// into one fetch between their texels.

#ifndef NUM_THREAD_X
#define NUM_THREAD_X 32
#endif
#ifndef NUM_THREAD_Y
#define NUM_THREAD_Y 32
#endif

cbuffer cbUpscale : register(b0)
{
    uint  Method; // 1 point, 2 bilinear
    float InvRenderWidth;
    float InvRenderHeight;
    float InvDisplayWidth;
    float InvDisplayHeight;
};

Texture2D<float4>   InputTexture  : register(t0);
RWTexture2D<float4> OutputTexture : register(u0);
// One binding of four: MainCS reads 1 (point) and 2 (linear), BicubicMainCS 0 (linear).
SamplerState Samplers[4] : register(s0);

bool OutsideTarget(uint2 pixel)
{
    uint width, height;
    OutputTexture.GetDimensions(width, height);
    return pixel.x >= width || pixel.y >= height;
}

float2 PixelUV(uint2 pixel)
{
    return (float2(pixel) + 0.5) * float2(InvDisplayWidth, InvDisplayHeight);
}

[numthreads(NUM_THREAD_X, NUM_THREAD_Y, 1)]
void MainCS(uint3 id : SV_DispatchThreadID)
{
    if (OutsideTarget(id.xy))
        return;
    const float2 uv = PixelUV(id.xy);
    OutputTexture[id.xy] = Method == 1 ? InputTexture.SampleLevel(Samplers[1], uv, 0) : InputTexture.SampleLevel(Samplers[2], uv, 0);
}

[numthreads(NUM_THREAD_X, NUM_THREAD_Y, 1)]
void BicubicMainCS(uint3 id : SV_DispatchThreadID)
{
    if (OutsideTarget(id.xy))
        return;
    const float2 size     = 1.0 / float2(InvRenderWidth, InvRenderHeight);
    const float2 position = PixelUV(id.xy) * size;
    const float2 centre1  = floor(position - 0.5) + 0.5; // the texel centre at or left of / above the position
    const float2 f        = position - centre1;

    // Catmull-Rom weights of the texels at centre1 - 1, centre1, centre1 + 1 and centre1 + 2.
    const float2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    const float2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    const float2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    const float2 w3 = f * f * (-0.5 + 0.5 * f);
    const float2 w12 = w1 + w2;

    const float2 uv0  = (centre1 - 1.0) / size;
    const float2 uv12 = (centre1 + w2 / w12) / size;
    const float2 uv3  = (centre1 + 2.0) / size;
    const float2 uvs[3]     = { uv0, uv12, uv3 };
    const float2 weights[3] = { w0, w12, w3 };

    float4 sum = 0.0;
    [unroll] for (int j = 0; j < 3; ++j)
    {
        [unroll] for (int i = 0; i < 3; ++i)
            sum += weights[i].x * weights[j].y * InputTexture.SampleLevel(Samplers[0], float2(uvs[i].x, uvs[j].y), 0);
    }
    OutputTexture[id.xy] = sum;
}
