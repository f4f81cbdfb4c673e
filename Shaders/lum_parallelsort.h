// Reduce-then-scan least-significant-digit radix sort of 32-bit keys, 4 bits per iteration.
// A block is 512 keys, one group of 128 threads holding 4 keys each. Per iteration:
//   count    - each group's digit histogram of its blocks, digit-major into the sum table
//   reduce   - each digit's group counts folded into partial sums of up to 512 groups
//   scan     - one group: exclusive scan of those partial sums
//   scan-add - exclusive scan of the sum table, offset by the partial sums: the first output
//              position of each digit of each group
//   scatter  - each group ranks its keys stably (digit, then input position) and writes them
// Only group-shared memory and barriers are used: no subgroup size is assumed.
#ifndef LUM_PARALLELSORT_H
#define LUM_PARALLELSORT_H

#define PARALLELSORT_SORT_BITS_PER_PASS 4
#define PARALLELSORT_SORT_BIN_COUNT 16
#define PARALLELSORT_THREADGROUP_SIZE 128
#define PARALLELSORT_ELEMENTS_PER_THREAD 4
#define PARALLELSORT_BLOCK_SIZE 512
// Partial sums one reduce group folds, and values one scan round covers.
#define PARALLELSORT_REDUCE_SPAN 512

cbuffer cbParallelSort : register(b0)
{
    uint NumKeys;
    uint NumBlocksPerThreadGroup;
    uint NumThreadGroups;
    uint NumThreadGroupsWithAdditionalBlocks;
    uint NumReduceThreadgroupPerBin;
    uint NumScanValues;
    uint Shift;
    uint Padding;
};

groupshared uint gs_ScanPartials[PARALLELSORT_THREADGROUP_SIZE];

// Exclusive prefix sum of one value per thread over the group (Hillis-Steele in shared
// memory); total receives the sum of all values. Every thread of the group must call it.
uint GroupExclusiveScan(uint localId, uint value, out uint total)
{
    gs_ScanPartials[localId] = value;
    GroupMemoryBarrierWithGroupSync();
    [unroll]
    for (uint offset = 1; offset < PARALLELSORT_THREADGROUP_SIZE; offset <<= 1)
    {
        const uint add = localId >= offset ? gs_ScanPartials[localId - offset] : 0;
        GroupMemoryBarrierWithGroupSync();
        gs_ScanPartials[localId] += add;
        GroupMemoryBarrierWithGroupSync();
    }
    total = gs_ScanPartials[PARALLELSORT_THREADGROUP_SIZE - 1];
    const uint inclusive = gs_ScanPartials[localId];
    GroupMemoryBarrierWithGroupSync();
    return inclusive - value;
}

// The blocks of a count or scatter group: the first NumThreadGroupsWithAdditionalBlocks groups
// take one block more than the others.
void GetGroupBlocks(uint groupId, out uint firstBlock, out uint blockCount)
{
    blockCount = NumBlocksPerThreadGroup + (groupId < NumThreadGroupsWithAdditionalBlocks ? 1 : 0);
    firstBlock = groupId * NumBlocksPerThreadGroup + min(groupId, NumThreadGroupsWithAdditionalBlocks);
}

uint GetDigit(uint key)
{
    return (key >> Shift) & (PARALLELSORT_SORT_BIN_COUNT - 1);
}

#endif // LUM_PARALLELSORT_H
