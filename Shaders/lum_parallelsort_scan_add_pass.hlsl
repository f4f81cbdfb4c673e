// Radix sort, scan-add pass: group (digit * NumReduceThreadgroupPerBin + part) scans the
// digit's counts of groups part * 512 to part * 512 + 511 and adds the scanned partial sum,
// leaving in the sum table the first output position of each digit of each group.
#include "lum_parallelsort.h"

RWStructuredBuffer<uint> rw_scan_source : register(u0);
RWStructuredBuffer<uint> rw_scan_dest : register(u1);
RWStructuredBuffer<uint> rw_scan_scratch : register(u2);

[numthreads(PARALLELSORT_THREADGROUP_SIZE, 1, 1)]
void CS(uint3 localThread : SV_GroupThreadID, uint3 group : SV_GroupID)
{
    const uint localId = localThread.x;
    const uint digit   = group.x / NumReduceThreadgroupPerBin;
    const uint first   = (group.x % NumReduceThreadgroupPerBin) * PARALLELSORT_REDUCE_SPAN;
    const uint base    = digit * NumThreadGroups + first;
    const uint count   = NumThreadGroups > first ? min(NumThreadGroups - first, (uint)PARALLELSORT_REDUCE_SPAN) : 0;

    uint values[PARALLELSORT_ELEMENTS_PER_THREAD];
    uint threadSum = 0;
    [unroll]
    for (uint e = 0; e < PARALLELSORT_ELEMENTS_PER_THREAD; ++e)
    {
        const uint i = localId * PARALLELSORT_ELEMENTS_PER_THREAD + e;
        values[e]    = i < count ? rw_scan_source[base + i] : 0;
        threadSum += values[e];
    }
    uint total;
    uint running = GroupExclusiveScan(localId, threadSum, total) + rw_scan_scratch[group.x];
    [unroll]
    for (uint f = 0; f < PARALLELSORT_ELEMENTS_PER_THREAD; ++f)
    {
        const uint i = localId * PARALLELSORT_ELEMENTS_PER_THREAD + f;
        if (i < count)
            rw_scan_dest[base + i] = running;
        running += values[f];
    }
}
