// Sky from a cube map: each pixel shows the cube along its view ray (mip 0: the default sky map
// is the prefiltered specular cube, whose first mip is the sharp sky).
#include "skydome_common.h"

cbuffer SkyDomeInformation : register(b1)
{
    column_major float4x4 InverseViewProjection;
};

TextureCube  SkyCube : register(t0);
SamplerState LinearSampler : register(s0);

[numthreads(NUM_THREAD_X, NUM_THREAD_Y, 1)]
void MainCS(uint3 dispatchThreadId : SV_DispatchThreadID)
{
    // The scene's render size: smaller than the colour target while an upscaler runs.
    const uint width  = uint(RenderSize.x);
    const uint height = uint(RenderSize.y);
    if (dispatchThreadId.x >= width || dispatchThreadId.y >= height)
        return;

    const float3 ray = GetViewRay(InverseViewProjection, dispatchThreadId.xy, uint2(width, height));
    ColorTarget[dispatchThreadId.xy] = float4(SkyCube.SampleLevel(LinearSampler, ray, 0.0).rgb, 1.0);
}
