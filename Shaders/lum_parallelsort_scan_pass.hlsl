// Radix sort, scan pass (one group): exclusive scan of the NumScanValues partial sums, in
// place, in rounds of 512 values.
#include "lum_parallelsort.h"

RWStructuredBuffer<uint> rw_scan_source : register(u0);
RWStructuredBuffer<uint> rw_scan_dest : register(u1);

[numthreads(PARALLELSORT_THREADGROUP_SIZE, 1, 1)]
void CS(uint3 localThread : SV_GroupThreadID)
{
    const uint localId = localThread.x;
    uint       carry   = 0;
    for (uint base = 0; base < NumScanValues; base += PARALLELSORT_BLOCK_SIZE)
    {
        // Source and destination are the same buffer here: each round reads its values before
        // the group scan's barriers and writes them after.
        uint values[PARALLELSORT_ELEMENTS_PER_THREAD];
        uint threadSum = 0;
        const uint count = min(NumScanValues - base, (uint)PARALLELSORT_BLOCK_SIZE);
        [unroll]
        for (uint e = 0; e < PARALLELSORT_ELEMENTS_PER_THREAD; ++e)
        {
            const uint i = localId * PARALLELSORT_ELEMENTS_PER_THREAD + e;
            values[e]    = i < count ? rw_scan_source[base + i] : 0;
            threadSum += values[e];
        }
        uint total;
        uint running = GroupExclusiveScan(localId, threadSum, total) + carry;
        [unroll]
        for (uint f = 0; f < PARALLELSORT_ELEMENTS_PER_THREAD; ++f)
        {
            const uint i = localId * PARALLELSORT_ELEMENTS_PER_THREAD + f;
            if (i < count)
                rw_scan_dest[base + i] = running;
            running += values[f];
        }
        carry += total;
    }
}
