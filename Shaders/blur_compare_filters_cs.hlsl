// The blur sample's compare view: the absolute difference of two blurred images, scaled so that
// small differences show.

#ifndef BLUR_TARGET_FORMAT
#define BLUR_TARGET_FORMAT format_rgba16f
#endif

cbuffer CompareConstants : register(b0)
{
    uint2 ImageSize;
    float DifferenceFactor;
};

Texture2D<float4>                            First       : register(t0);
Texture2D<float4>                            Second      : register(t1);
[[spv::BLUR_TARGET_FORMAT]] RWTexture2D<float4> Destination : register(u0);

[numthreads(8, 8, 1)]
void MainCS(uint3 id : SV_DispatchThreadID)
{
    if (id.x >= ImageSize.x || id.y >= ImageSize.y)
        return;
    const int3 texel = int3(id.xy, 0);
    Destination[id.xy] = abs(First.Load(texel) - Second.Load(texel)) * DifferenceFactor;
}
