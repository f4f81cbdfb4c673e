// Radix sort, scatter pass: each group walks its blocks in order and writes every key (and
// payload) to its digit's next output position. The rank inside a block orders by digit, then
// by input position, so equal digits keep their input order (the sort is stable).
#include "lum_parallelsort.h"

RWStructuredBuffer<uint> rw_source_keys : register(u0);
RWStructuredBuffer<uint> rw_dest_keys : register(u1);
RWStructuredBuffer<uint> rw_sum_table : register(u2);
#ifdef LUM_PARALLELSORT_OPTION_HAS_PAYLOAD
RWStructuredBuffer<uint> rw_source_payloads : register(u3);
RWStructuredBuffer<uint> rw_dest_payloads : register(u4);
#endif

// Digit-major counts of the block: entry digit * 128 + thread is how many of the thread's keys
// have that digit, then (after the scan) how many keys of the block rank before them.
#define PARALLELSORT_RANK_ENTRIES (PARALLELSORT_SORT_BIN_COUNT * PARALLELSORT_THREADGROUP_SIZE)
#define PARALLELSORT_RANK_ENTRIES_PER_THREAD (PARALLELSORT_RANK_ENTRIES / PARALLELSORT_THREADGROUP_SIZE)
groupshared uint gs_Ranks[PARALLELSORT_RANK_ENTRIES];
// Next output position of each digit for this group.
groupshared uint gs_DigitOffsets[PARALLELSORT_SORT_BIN_COUNT];

[numthreads(PARALLELSORT_THREADGROUP_SIZE, 1, 1)]
void CS(uint3 localThread : SV_GroupThreadID, uint3 group : SV_GroupID)
{
    const uint localId = localThread.x;
    const uint groupId = group.x;
    if (localId < PARALLELSORT_SORT_BIN_COUNT)
        gs_DigitOffsets[localId] = rw_sum_table[localId * NumThreadGroups + groupId];

    uint firstBlock, blockCount;
    GetGroupBlocks(groupId, firstBlock, blockCount);
    for (uint block = 0; block < blockCount; ++block)
    {
        const uint blockStart = (firstBlock + block) * PARALLELSORT_BLOCK_SIZE;
        const uint blockKeys  = min(NumKeys - blockStart, (uint)PARALLELSORT_BLOCK_SIZE);

        // [1] This thread's keys: consecutive input positions, so thread order is input order.
        [unroll]
        for (uint d = 0; d < PARALLELSORT_SORT_BIN_COUNT; ++d)
            gs_Ranks[d * PARALLELSORT_THREADGROUP_SIZE + localId] = 0;

        uint keys[PARALLELSORT_ELEMENTS_PER_THREAD];
        uint localRanks[PARALLELSORT_ELEMENTS_PER_THREAD];
#ifdef LUM_PARALLELSORT_OPTION_HAS_PAYLOAD
        uint payloads[PARALLELSORT_ELEMENTS_PER_THREAD];
#endif
        [unroll]
        for (uint e = 0; e < PARALLELSORT_ELEMENTS_PER_THREAD; ++e)
        {
            const uint i  = localId * PARALLELSORT_ELEMENTS_PER_THREAD + e;
            keys[e]       = 0;
            localRanks[e] = 0;
#ifdef LUM_PARALLELSORT_OPTION_HAS_PAYLOAD
            payloads[e] = 0;
#endif
            if (i < blockKeys)
            {
                keys[e] = rw_source_keys[blockStart + i];
#ifdef LUM_PARALLELSORT_OPTION_HAS_PAYLOAD
                payloads[e] = rw_source_payloads[blockStart + i];
#endif
                // Only this thread touches its column: no atomics needed.
                const uint entry = GetDigit(keys[e]) * PARALLELSORT_THREADGROUP_SIZE + localId;
                localRanks[e]    = gs_Ranks[entry];
                gs_Ranks[entry]  = localRanks[e] + 1;
            }
        }
        GroupMemoryBarrierWithGroupSync();

        // [2] Exclusive scan of all 2048 entries: 16 consecutive entries per thread.
        {
            const uint first = localId * PARALLELSORT_RANK_ENTRIES_PER_THREAD;
            uint       sum   = 0;
            [unroll]
            for (uint r = 0; r < PARALLELSORT_RANK_ENTRIES_PER_THREAD; ++r)
                sum += gs_Ranks[first + r];
            uint total;
            uint running = GroupExclusiveScan(localId, sum, total);
            [unroll]
            for (uint w = 0; w < PARALLELSORT_RANK_ENTRIES_PER_THREAD; ++w)
            {
                const uint count     = gs_Ranks[first + w];
                gs_Ranks[first + w] = running;
                running += count;
            }
        }
        GroupMemoryBarrierWithGroupSync();

        // [3] Output position: the digit's next position plus the rank among this block's keys
        // of that digit.
        [unroll]
        for (uint s = 0; s < PARALLELSORT_ELEMENTS_PER_THREAD; ++s)
        {
            const uint i = localId * PARALLELSORT_ELEMENTS_PER_THREAD + s;
            if (i < blockKeys)
            {
                const uint digit       = GetDigit(keys[s]);
                const uint blockRank   = gs_Ranks[digit * PARALLELSORT_THREADGROUP_SIZE + localId] + localRanks[s];
                const uint digitStart  = gs_Ranks[digit * PARALLELSORT_THREADGROUP_SIZE];
                const uint destination = gs_DigitOffsets[digit] + blockRank - digitStart;
                rw_dest_keys[destination] = keys[s];
#ifdef LUM_PARALLELSORT_OPTION_HAS_PAYLOAD
                rw_dest_payloads[destination] = payloads[s];
#endif
            }
        }
        GroupMemoryBarrierWithGroupSync();

        // [4] Advance each digit by its count in this block.
        if (localId < PARALLELSORT_SORT_BIN_COUNT)
        {
            const uint start = gs_Ranks[localId * PARALLELSORT_THREADGROUP_SIZE];
            const uint end   = localId + 1 < PARALLELSORT_SORT_BIN_COUNT ? gs_Ranks[(localId + 1) * PARALLELSORT_THREADGROUP_SIZE] : blockKeys;
            gs_DigitOffsets[localId] += end - start;
        }
        GroupMemoryBarrierWithGroupSync();
    }
}
