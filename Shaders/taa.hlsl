// Temporal anti-aliasing resolve. The camera is jittered every frame, so over frames each pixel
// sees several sub-pixel positions; this pass reprojects the accumulated history with the
// motion vectors, limits it to the colours the current 3 x 3 neighbourhood makes plausible
// (variance clipping in YCoCg), and blends the current frame in exponentially.
//
// Inputs: "GBufferMotionVectorRT" in the encoding of gbuffer.h, read back through its decoder
// only. Depth selects the neighbour closest to the camera, so edges of near objects
// carry their own motion (INVERTED_DEPTH: 1 is near).
#include "gbuffer.h"

#define TAA_GROUP_SIZE 16

cbuffer ResolutionConstants : register(b0)
{
    uint RenderWidth;
    uint RenderHeight;
    uint DisplayWidth;
    uint DisplayHeight;
};

Texture2D<float4> CurrentColor : register(t0);
Texture2D<float>  Depth : register(t1);
Texture2D<float4> History : register(t2);
Texture2D<float2> MotionVectors : register(t3);

#ifdef _VK
[[spv::format_rgba16f]]
#endif
RWTexture2D<float4> Output : register(u0);

SamplerState PointSampler : register(s0);
SamplerState LinearSampler : register(s1);

// Weight of the current frame in the exponential history blend.
static const float kCurrentWeight = 0.1;
// Width of the clipping box in standard deviations of the neighbourhood.
static const float kVarianceGamma = 1.25;

float3 RGBToYCoCg(float3 c)
{
    return float3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b);
}

float3 YCoCgToRGB(float3 c)
{
    return float3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z);
}

int2 ClampPixel(int2 pixel, uint2 size)
{
    return clamp(pixel, int2(0, 0), int2(size) - 1);
}

// The history covers the render size, the top-left part of its texture while an upscaler
// runs: taps stay inside that part.
float3 SampleHistory(float2 uv, float2 size)
{
    uint textureWidth, textureHeight;
    History.GetDimensions(textureWidth, textureHeight);
    const float2 textureSize = float2(textureWidth, textureHeight);
    const float2 texel = clamp(uv * size, 0.5, size - 0.5);
    return History.SampleLevel(LinearSampler, texel / textureSize, 0.0).rgb;
}

// Catmull-Rom filtered history at uv from five bilinear fetches (the four corner taps of the
// 4 x 4 kernel carry little weight and are dropped), after Jimenez (2016).
float3 SampleHistoryCatmullRom(float2 uv, float2 size)
{
    const float2 position = uv * size;
    const float2 centre   = floor(position - 0.5) + 0.5;
    const float2 f        = position - centre;

    const float2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    const float2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    const float2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    const float2 w3 = f * f * (-0.5 + 0.5 * f);

    const float2 w12      = w1 + w2;
    const float2 offset12 = w2 / w12;
    const float2 uv0  = (centre - 1.0) / size;
    const float2 uv3  = (centre + 2.0) / size;
    const float2 uv12 = (centre + offset12) / size;

    float4 result = float4(0.0, 0.0, 0.0, 0.0);
    result += float4(SampleHistory(float2(uv12.x, uv0.y), size), 1.0) * (w12.x * w0.y);
    result += float4(SampleHistory(float2(uv0.x, uv12.y), size), 1.0) * (w0.x * w12.y);
    result += float4(SampleHistory(float2(uv12.x, uv12.y), size), 1.0) * (w12.x * w12.y);
    result += float4(SampleHistory(float2(uv3.x, uv12.y), size), 1.0) * (w3.x * w12.y);
    result += float4(SampleHistory(float2(uv12.x, uv3.y), size), 1.0) * (w12.x * w3.y);
    return max(result.rgb / result.a, 0.0);
}

// Moves history towards the box centre until it lies inside the box.
float3 ClipToBox(float3 history, float3 boxMin, float3 boxMax)
{
    const float3 centre = 0.5 * (boxMax + boxMin);
    const float3 extent = 0.5 * (boxMax - boxMin) + 1e-5;
    const float3 offset = history - centre;
    const float3 units  = abs(offset / extent);
    const float  largest = max(units.x, max(units.y, units.z));
    return largest > 1.0 ? centre + offset / largest : history;
}

[numthreads(TAA_GROUP_SIZE, TAA_GROUP_SIZE, 1)]
void FirstCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    const uint width = RenderWidth, height = RenderHeight;
    if (dispatchThreadId.x >= width || dispatchThreadId.y >= height)
        return;
    Output[dispatchThreadId.xy] = float4(CurrentColor.Load(int3(dispatchThreadId.xy, 0)).rgb, 1.0);
}

[numthreads(TAA_GROUP_SIZE, TAA_GROUP_SIZE, 1)]
void MainCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    // The scene covers the render size, which is smaller than the targets while an upscaler
    // runs after TAA.
    const uint width = RenderWidth, height = RenderHeight;
    if (dispatchThreadId.x >= width || dispatchThreadId.y >= height)
        return;
    const uint2 size  = uint2(width, height);
    const int2  pixel = int2(dispatchThreadId.xy);

    // Neighbourhood statistics in YCoCg, and the neighbour closest to the camera.
    float3 current = float3(0.0, 0.0, 0.0);
    float3 sum     = float3(0.0, 0.0, 0.0);
    float3 sumSq   = float3(0.0, 0.0, 0.0);
    float3 lowest  = float3(1e30, 1e30, 1e30);
    float3 highest = float3(-1e30, -1e30, -1e30);
    int2   closest = pixel;
#ifdef INVERTED_DEPTH
    float closestDepth = -1.0;
#else
    float closestDepth = 2.0;
#endif
    for (int y = -1; y <= 1; ++y)
    {
        for (int x = -1; x <= 1; ++x)
        {
            const int2   tap   = ClampPixel(pixel + int2(x, y), size);
            const float3 value = RGBToYCoCg(CurrentColor.Load(int3(tap, 0)).rgb);
            if (x == 0 && y == 0)
                current = value;
            sum += value;
            sumSq += value * value;
            lowest  = min(lowest, value);
            highest = max(highest, value);
            const float depth = Depth.Load(int3(tap, 0));
#ifdef INVERTED_DEPTH
            if (depth > closestDepth)
#else
            if (depth < closestDepth)
#endif
            {
                closestDepth = depth;
                closest      = tap;
            }
        }
    }
    const float3 mean     = sum / 9.0;
    const float3 variance = max(sumSq / 9.0 - mean * mean, 0.0);
    const float3 sigma    = sqrt(variance);
    const float3 boxMin   = max(lowest, mean - kVarianceGamma * sigma);
    const float3 boxMax   = min(highest, mean + kVarianceGamma * sigma);

    const float2 uv         = (float2(pixel) + 0.5) / float2(size);
    const float2 previousUV = DecodeGBufferPreviousUV(uv, MotionVectors.Load(int3(closest, 0)));
    float3       result;
    if (any(previousUV < 0.0) || any(previousUV > 1.0))
    {
        // Newly revealed: nothing to accumulate.
        result = current;
    }
    else
    {
        const float3 history = ClipToBox(RGBToYCoCg(SampleHistoryCatmullRom(previousUV, float2(size))), boxMin, boxMax);
        result               = lerp(history, current, kCurrentWeight);
    }
    Output[pixel] = float4(max(YCoCgToRGB(result), 0.0), 1.0);
}
