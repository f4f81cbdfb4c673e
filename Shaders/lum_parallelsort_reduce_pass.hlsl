// Radix sort, reduce pass: group (digit * NumReduceThreadgroupPerBin + part) sums the digit's
// counts of groups part * 512 to part * 512 + 511.
#include "lum_parallelsort.h"

RWStructuredBuffer<uint> rw_sum_table : register(u0);
RWStructuredBuffer<uint> rw_reduce_table : register(u1);

[numthreads(PARALLELSORT_THREADGROUP_SIZE, 1, 1)]
void CS(uint3 localThread : SV_GroupThreadID, uint3 group : SV_GroupID)
{
    const uint localId = localThread.x;
    const uint digit   = group.x / NumReduceThreadgroupPerBin;
    const uint first   = (group.x % NumReduceThreadgroupPerBin) * PARALLELSORT_REDUCE_SPAN;

    uint sum = 0;
    [unroll]
    for (uint e = 0; e < PARALLELSORT_ELEMENTS_PER_THREAD; ++e)
    {
        const uint index = first + e * PARALLELSORT_THREADGROUP_SIZE + localId;
        if (index < NumThreadGroups)
            sum += rw_sum_table[digit * NumThreadGroups + index];
    }

    uint total;
    GroupExclusiveScan(localId, sum, total);
    if (localId == 0)
        rw_reduce_table[group.x] = total;
}
