// Copies the final colour target into the swap chain's back buffer (CopyTextureToSwapChainPS),
// and a texture into a render target with a sampler (CopyTexturePS).
#include "displaymodes.h"

cbuffer CopyConstants : register(b0)
{
    uint DisplayMode;
};

Texture2D<float4> InputTexture : register(t0);
SamplerState      InputSampler : register(s0);

struct CopyPSInput
{
    float4 Position : SV_Position;
};

float4 CopyTextureToSwapChainPS(CopyPSInput input) : SV_Target
{
    // No sampler is bound: texel-exact load at the pixel's position. The source may be smaller
    // than the back buffer (a size mismatch is reported at start-up); uncovered pixels are black.
    uint width, height;
    InputTexture.GetDimensions(width, height);
    const uint2 texel = uint2(input.Position.xy);
    if (texel.x >= width || texel.y >= height)
        return float4(0.0, 0.0, 0.0, 1.0);

    const float4 color = InputTexture.Load(int3(texel, 0));
    // The tone mapper has already encoded PQ modes; LDR is clamped for the sRGB back buffer and
    // scRGB passes scene-linear colour through.
    if (DisplayMode == DISPLAYMODE_LDR)
        return float4(saturate(color.rgb), 1.0);
    return float4(color.rgb, 1.0);
}

float4 CopyTexturePS(CopyPSInput input) : SV_Target
{
    // One texel per pixel from the top left: pixel centres fall on texel centres, so the linear
    // filter returns the texels unchanged; beyond the texture the clamp repeats its edge.
    uint width, height;
    InputTexture.GetDimensions(width, height);
    const float2 uv = input.Position.xy / float2(width, height);
    return InputTexture.Sample(InputSampler, uv);
}
