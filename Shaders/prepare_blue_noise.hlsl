// Fills the 128 x 128 blue-noise texture with this frame's two sampler dimensions: a Sobol point
// chosen per pixel by the ranking tile and decorrelated by the scrambling tile, so the error of
// the pixels' estimates is distributed as blue noise over the screen.
#include "krf_frame_constants.h"

StructuredBuffer<uint> SobolTable      : register(t0); // 256 samples x 256 dimensions
StructuredBuffer<uint> ScramblingTile  : register(t1); // (y * 128 + x) * 8 + dimension
StructuredBuffer<uint> RankingTile     : register(t2); // laid out like ScramblingTile
RWTexture2D<float2>    BlueNoiseTexture : register(u0);

float SampleDimension(uint2 pixel, uint sampleIndex, uint dimension)
{
    const uint tileEntry = (pixel.y * 128u + pixel.x) * 8u + (dimension & 7u);
    const uint ranked    = (sampleIndex ^ RankingTile[tileEntry]) & 255u;
    const uint value     = SobolTable[ranked * 256u + (dimension & 255u)] ^ ScramblingTile[tileEntry];
    return (float(value & 255u) + 0.5) / 256.0;
}

[numthreads(8, 8, 1)]
void main(uint3 dispatchId : SV_DispatchThreadID)
{
    const uint2 pixel       = dispatchId.xy & 127u;
    const uint  sampleIndex = FrameIndex % max(RandomSamplesPerPixel, 1u);
    BlueNoiseTexture[dispatchId.xy] = float2(SampleDimension(pixel, sampleIndex, 0u), SampleDimension(pixel, sampleIndex, 1u));
}
