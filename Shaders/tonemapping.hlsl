// Tone maps the main colour target in place for the swap chain's display mode.
#include "tonemappers.h"
#include "displaymodes.h"

#ifndef NUM_THREAD_X
#define NUM_THREAD_X 8
#endif
#ifndef NUM_THREAD_Y
#define NUM_THREAD_Y 8
#endif

// Storage-image format of the colour target. The run-time compiler would otherwise declare a
// float4 storage image as 32-bit float whatever the image's real format.
#ifndef COLOR_TARGET_FORMAT
#define COLOR_TARGET_FORMAT format_rgba16f
#endif

cbuffer ToneMappingConstants : register(b0)
{
    float    Exposure;
    int      ToneMapper;
    float    MaxLuminance;
    uint     DisplayMode;
    float4x4 GamutConversion; // Rec.709 to Rec.2020, column-vector convention
};

// The pass reads and writes the target through its unordered-access view: the image is in the
// unordered-access state during the pass, which a shader-resource view cannot read from.
#ifdef _VK
[[spv::COLOR_TARGET_FORMAT]]
#endif
RWTexture2D<float4> ColorTarget : register(u0);

[numthreads(NUM_THREAD_X, NUM_THREAD_Y, 1)]
void MainCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    uint width, height;
    ColorTarget.GetDimensions(width, height);
    if (dispatchThreadId.x >= width || dispatchThreadId.y >= height)
        return;

    const float4 color  = ColorTarget[dispatchThreadId.xy];
    const float3 mapped = ApplyTonemapper(max(color.rgb * Exposure, 0.0), ToneMapper);
    ColorTarget[dispatchThreadId.xy] = float4(EncodeForDisplay(mapped, DisplayMode, GamutConversion, MaxLuminance), color.a);
}
