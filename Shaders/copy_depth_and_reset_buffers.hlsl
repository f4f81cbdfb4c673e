// Copies the depth target into mip 0 of the depth hierarchy (the downsampler builds the other
// mips from it) and clears the debug image. On a history reset it also clears the previous
// frame's radiance and variance, the halves this frame reads as history. One thread covers an
// 8 x 8 block, so a group of 8 x 8 threads covers 64 x 64 pixels.
#include "krf_frame_constants.h"

Texture2D<float>      DepthTarget    : register(t0);
RWTexture2D<float>    DepthHierarchy : register(u0);
RWTexture2D<float4>   DebugImage     : register(u1);
RWTexture2D<float>    Variance[2]    : register(u2);
RWTexture2D<float4>   Radiance[2]    : register(u4);

[numthreads(8, 8, 1)]
void main(uint3 dispatchId : SV_DispatchThreadID)
{
    // Odd frames write the "0" halves and read the "1" halves as history, even frames the reverse.
    const uint history = FrameIndex & 1u;
    const uint2 origin = dispatchId.xy * 8u;
    for (uint y = 0; y < 8u; ++y)
    {
        for (uint x = 0; x < 8u; ++x)
        {
            const uint2 pixel = origin + uint2(x, y);
            if (pixel.x >= RenderWidth || pixel.y >= RenderHeight)
                continue;
            DepthHierarchy[pixel] = DepthTarget.Load(int3(pixel, 0));
            DebugImage[pixel]     = float4(0.0, 0.0, 0.0, 0.0);
            if (Reset != 0u)
            {
                Variance[history][pixel] = KRF_VARIANCE_UNKNOWN;
                Radiance[history][pixel] = float4(0.0, 0.0, 0.0, 0.0);
            }
        }
    }
}
