// Draws whether the key buffer is sorted: every display pixel stands for one key, taken at the
// pixel's place scaled onto the key image (width x height keys, row-major). The validation image
// holds each position's index in its RGB channels (high byte in red); a sorted buffer holds the
// keys 0 .. n - 1, so a key equal to its index paints "pass" (green), any other "fail" (red).

#include "fullscreen.hlsl"

cbuffer VerifyConstants : register(b0)
{
    uint DisplayWidth;
    uint DisplayHeight;
    uint KeyImageWidth;
    uint KeyImageHeight;
};

Texture2D<float4>      ValidationImage : register(t0);
StructuredBuffer<uint> Keys            : register(t1);

static const float4 kPass = float4(0.0, 1.0, 0.0, 1.0);
static const float4 kFail = float4(1.0, 0.0, 0.0, 1.0);

uint DecodeIndex(float3 texel)
{
    // Loaded as UNORM: each channel is its byte / 255 exactly enough to round back.
    const uint3 bytes = uint3(round(saturate(texel) * 255.0));
    return (bytes.r << 16) | (bytes.g << 8) | bytes.b;
}

float4 RenderSortValidationPS(FullscreenVSOutput input) : SV_Target
{
    const uint2 pixel    = uint2(input.Position.xy);
    const uint2 keyImage = uint2(KeyImageWidth, KeyImageHeight);
    // At most 3840 x 3840 before the division: well inside 32 bits.
    const uint2 position = min(pixel * keyImage / uint2(DisplayWidth, DisplayHeight), keyImage - 1);

    const uint expected = DecodeIndex(ValidationImage.Load(int3(position, 0)).rgb);
    const uint key      = Keys[position.y * KeyImageWidth + position.x];
    return key == expected ? kPass : kFail;
}
