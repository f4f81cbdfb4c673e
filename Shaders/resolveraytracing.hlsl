// Writes the shadow mask straight from the ray-hit words, without denoising: one group per
// 8 x 4 tile, one invocation per pixel. A set bit is a shadowed pixel; the mask holds the sun's
// visibility (1 lit, 0 shadowed) in every colour channel.

#include "lum_tile_lists.h"

Texture2D<uint>                         RayHits    : register(t0);
[[spv::format_rgba8]] RWTexture2D<float4> ShadowMask : register(u0);

[numthreads(8, 4, 1)]
void main(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID, uint3 dtid : SV_DispatchThreadID)
{
    uint width, height;
    ShadowMask.GetDimensions(width, height);
    if (dtid.x >= width || dtid.y >= height)
        return;
    const uint  word = RayHits.Load(int3(group.xy, 0));
    const float lit  = (word & LUM_SHADOW_PIXEL_BIT(local.x, local.y)) != 0u ? 0.0 : 1.0;
    ShadowMask[dtid.xy] = float4(lit, lit, lit, 1.0);
}
