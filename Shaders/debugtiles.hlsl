// Draws the tiles queued for ray tracing over the colour target: one group per queued tile (two
// dimensions, lum_tile_lists.h), one invocation per pixel. Modes: 1 the tiles (outlined, ray
// pixels tinted), 2 the rays' minimum distance, 3 their maximum, 4 the distance range.

#include "lum_tile_lists.h"

cbuffer DebugConstants : register(b0)
{
    uint DebugMode;
    uint3 Padding;
};

StructuredBuffer<uint4>  WorkQueue      : register(t0);
StructuredBuffer<uint>   WorkQueueCount : register(t1);
RWTexture2D<float4>      ColorTarget    : register(u0);

// Distances to 0..1, near ones brighter.
float3 DistanceColor(float t)
{
    const float v = exp(-max(t, 0.0) * 0.05);
    return float3(v, v * v, 1.0 - v);
}

[numthreads(8, 4, 1)]
void MainCS(uint3 group : SV_GroupID, uint3 local : SV_GroupThreadID)
{
    const uint count = WorkQueueCount[0];
    const uint item  = LUM_INDIRECT_ITEM(group.x, group.y, count);
    if (item >= count)
        return;
    const uint4 record = WorkQueue[item];
    const uint2 pixel  = uint2(LUM_TILE_X(record.x), LUM_TILE_Y(record.x)) * uint2(LUM_SHADOW_TILE_WIDTH, LUM_SHADOW_TILE_HEIGHT) + local.xy;
    uint width, height;
    ColorTarget.GetDimensions(width, height);
    if (pixel.x >= width || pixel.y >= height)
        return;

    const float minT = asfloat(record.z);
    const float maxT = asfloat(record.w);
    const bool  ray  = (record.y & LUM_SHADOW_PIXEL_BIT(local.x, local.y)) != 0u;
    float3      colour;
    if (DebugMode == 1)
    {
        const bool edge = local.x == 0 || local.y == 0 || local.x == LUM_SHADOW_TILE_WIDTH - 1 || local.y == LUM_SHADOW_TILE_HEIGHT - 1;
        colour          = edge ? float3(1.0, 0.0, 0.0) : lerp(ColorTarget[pixel].rgb, float3(1.0, 1.0, 0.0), ray ? 0.5 : 0.15);
    }
    else if (DebugMode == 2)
        colour = DistanceColor(minT);
    else if (DebugMode == 3)
        colour = DistanceColor(maxT);
    else
        colour = DistanceColor(maxT - minT);
    ColorTarget[pixel] = float4(colour, 1.0);
}
