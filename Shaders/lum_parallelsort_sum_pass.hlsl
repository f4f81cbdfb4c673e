// Radix sort, count pass: the digit histogram of this group's blocks, one entry per digit in
// the digit-major sum table (digit * NumThreadGroups + group).
#include "lum_parallelsort.h"

RWStructuredBuffer<uint> rw_source_keys : register(u0);
RWStructuredBuffer<uint> rw_sum_table : register(u1);

groupshared uint gs_Histogram[PARALLELSORT_SORT_BIN_COUNT];

[numthreads(PARALLELSORT_THREADGROUP_SIZE, 1, 1)]
void CS(uint3 localThread : SV_GroupThreadID, uint3 group : SV_GroupID)
{
    const uint localId = localThread.x;
    const uint groupId = group.x;
    if (localId < PARALLELSORT_SORT_BIN_COUNT)
        gs_Histogram[localId] = 0;
    GroupMemoryBarrierWithGroupSync();

    uint firstBlock, blockCount;
    GetGroupBlocks(groupId, firstBlock, blockCount);
    for (uint block = 0; block < blockCount; ++block)
    {
        const uint blockStart = (firstBlock + block) * PARALLELSORT_BLOCK_SIZE;
        [unroll]
        for (uint e = 0; e < PARALLELSORT_ELEMENTS_PER_THREAD; ++e)
        {
            const uint index = blockStart + e * PARALLELSORT_THREADGROUP_SIZE + localId;
            if (index < NumKeys)
                InterlockedAdd(gs_Histogram[GetDigit(rw_source_keys[index])], 1);
        }
    }
    GroupMemoryBarrierWithGroupSync();

    if (localId < PARALLELSORT_SORT_BIN_COUNT)
        rw_sum_table[localId * NumThreadGroups + groupId] = gs_Histogram[localId];
}
