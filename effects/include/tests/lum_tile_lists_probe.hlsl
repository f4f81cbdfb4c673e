// Compiled at build time as the samples' run-time compiler compiles HLSL (glslang's HLSL front end):
// every macro of the tile-list contract must stay valid HLSL.
#include "lum_tile_lists.h"

RWStructuredBuffer<uint> values : register(u0);

[numthreads(1, 1, 1)]
void main()
{
    const uint ray  = LUM_PACK_RAY(values[0], values[1], LUM_RAY_COPY_HORIZONTAL | LUM_RAY_COPY_DIAGONAL);
    const uint tile = LUM_PACK_TILE(values[2], values[3]);
    values[4]  = LUM_RAY_X(ray) + LUM_RAY_Y(ray) + LUM_RAY_COPY_FLAGS(ray) + LUM_TILE_X(tile) + LUM_TILE_Y(tile);
    values[5]  = LUM_HIT_COUNTER_HITS(values[6]) + LUM_HIT_COUNTER_MISSES(values[6]) + LUM_HIT_COUNTER_HIT + LUM_HIT_COUNTER_MISS;
    values[7]  = LUM_INDIRECT_GROUPS_X(values[8]) + LUM_INDIRECT_GROUPS_Y(values[8]) + LUM_INDIRECT_ITEM(values[9], values[10], values[8]);
    values[11] = LUM_PACK_RAY_GBUFFER_WORD2(values[12], values[13], values[14], values[15]);
    values[16] = LUM_RAY_GBUFFER_INSTANCE(values[11]) + LUM_RAY_GBUFFER_GEOMETRY(values[11]) + LUM_SHADOW_PIXEL_BIT(values[0] & 7u, values[1] & 3u);
    values[17] = LUM_RAY_COUNTER_SW + LUM_RAY_COUNTER_HW + LUM_RAY_COUNTER_DENOISER_TILES + LUM_RAY_COUNTER_SW_SNAPSHOT +
                 LUM_RAY_COUNTER_HW_SNAPSHOT + LUM_RAY_COUNTER_DENOISER_TILES_SNAPSHOT + LUM_INDIRECT_ARGS_SW_RAYS +
                 LUM_INDIRECT_ARGS_DENOISER_TILES + LUM_INDIRECT_ARGS_HW_RAYS + LUM_SHADOW_RECORD_TILE + LUM_SHADOW_RECORD_RAY_MASK +
                 LUM_SHADOW_RECORD_MIN_T + LUM_SHADOW_RECORD_MAX_T + LUM_SHADOW_WORK_QUEUE_COUNT_WORDS;
    const float2 uv = float2(asfloat(values[18]), asfloat(values[19]));
    const float2 mv = float2(asfloat(values[20]), asfloat(values[21]));
    const float2 previous = LUM_GBUFFER_PREVIOUS_UV(uv, mv) + LUM_CLASSIFIER_PREVIOUS_UV(uv, mv, float2(-1.0, -1.0)) +
                            LUM_DENOISER_PREVIOUS_UV(uv, mv, float2(1.0, 1.0));
    values[22] = asuint(previous.x + previous.y);
}
