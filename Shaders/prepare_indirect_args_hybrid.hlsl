// Turns this frame's classifier counts into the indirect arguments of the screen-space pass
// (64 rays per group) and of the denoiser (one group per tile), snapshots the counts for the
// consumers and zeroes the live counts for the next frame (lum_tile_lists.h). Groups beyond the
// listed tiles (the two-dimensional layout rounds up) read 0xFFFFFFFF entries, which the denoiser
// skips. Without hardware tracing (mask 0x4 clear) nothing appends hardware rays: their count
// and arguments are zeroed here too.
#include "krf_frame_constants.h"
#include "lum_tile_lists.h"

RWStructuredBuffer<uint> RayCounter       : register(u0);
RWStructuredBuffer<uint> IndirectArgs     : register(u1); // 12 words
RWStructuredBuffer<uint> DenoiserTileList : register(u2);

void WriteArgs(uint offsetBytes, uint groups)
{
    const uint word        = offsetBytes / 4u;
    IndirectArgs[word]      = groups == 0u ? 0u : LUM_INDIRECT_GROUPS_X(groups);
    IndirectArgs[word + 1u] = groups == 0u ? 1u : LUM_INDIRECT_GROUPS_Y(groups);
    IndirectArgs[word + 2u] = 1u;
}

[numthreads(1, 1, 1)]
void main()
{
    const uint rays  = RayCounter[LUM_RAY_COUNTER_SW];
    const uint tiles = RayCounter[LUM_RAY_COUNTER_DENOISER_TILES];
    RayCounter[LUM_RAY_COUNTER_SW_SNAPSHOT]             = rays;
    RayCounter[LUM_RAY_COUNTER_DENOISER_TILES_SNAPSHOT] = tiles;
    RayCounter[LUM_RAY_COUNTER_SW]                      = 0u;
    RayCounter[LUM_RAY_COUNTER_DENOISER_TILES]          = 0u;

    WriteArgs(LUM_INDIRECT_ARGS_SW_RAYS, (rays + LUM_RAYS_PER_GROUP - 1u) / LUM_RAYS_PER_GROUP);
    WriteArgs(LUM_INDIRECT_ARGS_DENOISER_TILES, tiles);

    uint capacity, stride;
    DenoiserTileList.GetDimensions(capacity, stride);
    const uint groups = tiles == 0u ? 0u : LUM_INDIRECT_GROUPS_X(tiles) * LUM_INDIRECT_GROUPS_Y(tiles);
    for (uint entry = tiles; entry < min(groups, capacity); ++entry)
        DenoiserTileList[entry] = 0xFFFFFFFFu;

    if ((Mask & 0x4u) == 0u)
    {
        RayCounter[LUM_RAY_COUNTER_HW]          = 0u;
        RayCounter[LUM_RAY_COUNTER_HW_SNAPSHOT] = 0u;
        WriteArgs(LUM_INDIRECT_ARGS_HW_RAYS, 0u);
    }
}
