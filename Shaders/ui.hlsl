// The user interface: Dear ImGui's draw lists over the final colour target, and the screen
// magnifier that redraws a circle around the cursor enlarged beside it.
#include "displaymodes.h"

#ifndef NUM_THREAD_X
#define NUM_THREAD_X 8
#endif
#ifndef NUM_THREAD_Y
#define NUM_THREAD_Y 8
#endif

// Storage-image format of the magnifier's intermediate texture (the colour target's format).
// The run-time compiler would otherwise declare a float4 storage image as 32-bit float.
#ifndef MAGNIFIER_TARGET_FORMAT
#define MAGNIFIER_TARGET_FORMAT format_rgba16f
#endif

//--------------------------------------------------------------------------------------------------
// UI pass
//--------------------------------------------------------------------------------------------------

cbuffer UIProjectionConstants : register(b0)
{
    float4x4 ProjectionMatrix; // display pixels to clip space, column-vector convention
};

cbuffer UIDisplayConstants : register(b1)
{
    float4x4 GamutConversion; // Rec.709 to Rec.2020, column-vector convention
    float    DisplayMaxLuminance;
    uint     DisplayMode;
    uint2    DisplayPadding;
};

Texture2D<float4> FontTexture : register(t0);
SamplerState      FontSampler : register(s0);

struct UIVertexInput
{
    float2 Position : POSITION;
    float2 UV       : TEXCOORD0;
    float4 Color    : COLOR0;
};

struct UIPixelInput
{
    float4 Position : SV_Position;
    float2 UV       : TEXCOORD0;
    float4 Color    : COLOR0;
};

UIPixelInput uiVS(UIVertexInput input)
{
    UIPixelInput output;
    output.Position = mul(ProjectionMatrix, float4(input.Position, 0.0, 1.0));
    output.UV       = input.UV;
    output.Color    = input.Color;
    return output;
}

// The UI's colours are authored as sRGB values.
float3 SRGBToLinear(float3 color)
{
    const float3 low  = color / 12.92;
    const float3 high = pow((color + 0.055) / 1.055, 2.4);
    return lerp(high, low, step(color, 0.04045));
}

float4 uiPS(UIPixelInput input) : SV_Target
{
    const float4 color = input.Color * FontTexture.Sample(FontSampler, input.UV);
    // The colour target already holds what the display mode needs (the tone mapper encoded it):
    // the UI is encoded the same way, with its white at the display's white.
    return float4(EncodeForDisplay(SRGBToLinear(saturate(color.rgb)), DisplayMode, GamutConversion, DisplayMaxLuminance), color.a);
}

//--------------------------------------------------------------------------------------------------
// Magnifier pass
//--------------------------------------------------------------------------------------------------

// Width of the circles drawn around the magnified image and the magnified region, in pixels.
#define MAGNIFIER_BORDER_WIDTH 2.0

cbuffer MagnifierRenderInfo : register(b0)
{
    float SourceWidth;  // size of the colour target's content
    float SourceHeight;
    float SourceRatioX; // content size / display size
    float SourceRatioY;
};

cbuffer MagnifierConstants : register(b1)
{
    uint   ImageWidth;  // display size
    uint   ImageHeight;
    int    MousePosX;   // magnified region's centre
    int    MousePosY;
    float4 BorderColor;
    float  MagnificationAmount;
    float  ScreenRadius; // of the display height
    int    OffsetX;      // magnified image's centre, from the region's centre
    int    OffsetY;
};

Texture2D<float4> MagnifierSource : register(t0);

#ifdef _VK
[[spv::MAGNIFIER_TARGET_FORMAT]]
#endif
RWTexture2D<float4> MagnifierTarget : register(u0);

// The colour target at a display position.
float4 LoadSource(float2 displayPosition)
{
    const float2 maximum = max(float2(SourceWidth, SourceHeight) - 1.0, 0.0);
    const int2   texel   = int2(clamp(displayPosition * float2(SourceRatioX, SourceRatioY), 0.0, maximum));
    return MagnifierSource.Load(int3(texel, 0));
}

[numthreads(NUM_THREAD_X, NUM_THREAD_Y, 1)]
void MagnifierCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    if (dispatchThreadId.x >= ImageWidth || dispatchThreadId.y >= ImageHeight)
        return;

    const float2 pixel        = float2(dispatchThreadId.xy) + 0.5;
    const float2 regionCentre = float2(MousePosX, MousePosY);
    const float2 imageCentre  = regionCentre + float2(OffsetX, OffsetY);
    const float  imageRadius  = ScreenRadius * float(ImageHeight);
    const float  regionRadius = imageRadius / MagnificationAmount;

    const float toImage  = length(pixel - imageCentre);
    const float toRegion = length(pixel - regionCentre);

    float4 color = LoadSource(pixel);
    if (toImage < imageRadius)
    {
        color = toImage > imageRadius - MAGNIFIER_BORDER_WIDTH
                    ? BorderColor
                    : LoadSource(regionCentre + (pixel - imageCentre) / MagnificationAmount);
    }
    else if (abs(toRegion - regionRadius) < MAGNIFIER_BORDER_WIDTH * 0.5)
    {
        color = BorderColor;
    }
    MagnifierTarget[dispatchThreadId.xy] = color;
}
