// Sharpening after the temporal resolve: an unsharp mask of the resolved colour (against the
// mean of its four edge neighbours) goes to the colour target; the unsharpened colour becomes
// the next frame's history, so sharpening never accumulates.
#define TAA_POST_GROUP_SIZE 8

// Strength of the unsharp mask.
static const float kSharpness = 0.25;

cbuffer ResolutionConstants : register(b0)
{
    uint RenderWidth;
    uint RenderHeight;
    uint DisplayWidth;
    uint DisplayHeight;
};

Texture2D<float4> Resolved : register(t0);

#ifdef _VK
[[spv::format_rgba16f]]
#endif
RWTexture2D<float4> ColorTarget : register(u0);
#ifdef _VK
[[spv::format_rgba16f]]
#endif
RWTexture2D<float4> History : register(u1);

[numthreads(TAA_POST_GROUP_SIZE, TAA_POST_GROUP_SIZE, 1)]
void PostCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    // Only the render size holds the scene while an upscaler runs after TAA.
    const uint width = RenderWidth, height = RenderHeight;
    if (dispatchThreadId.x >= width || dispatchThreadId.y >= height)
        return;
    const int2 pixel = int2(dispatchThreadId.xy);
    const int2 last  = int2(width, height) - 1;

    const float3 centre = Resolved.Load(int3(pixel, 0)).rgb;
    const float3 left   = Resolved.Load(int3(clamp(pixel + int2(-1, 0), int2(0, 0), last), 0)).rgb;
    const float3 right  = Resolved.Load(int3(clamp(pixel + int2(1, 0), int2(0, 0), last), 0)).rgb;
    const float3 up     = Resolved.Load(int3(clamp(pixel + int2(0, -1), int2(0, 0), last), 0)).rgb;
    const float3 down   = Resolved.Load(int3(clamp(pixel + int2(0, 1), int2(0, 0), last), 0)).rgb;
    const float3 blur   = 0.25 * (left + right + up + down);

    ColorTarget[pixel] = float4(max(centre + kSharpness * (centre - blur), 0.0), 1.0);
    History[pixel]     = float4(centre, 1.0);
}
