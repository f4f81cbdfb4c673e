// Radix sort, indirect set-up (one thread): turns the GPU-side key count into the passes'
// constants and their dispatch arguments, so the count never returns to the CPU.
#ifndef PARALLELSORT_MAX_KEYS
#define PARALLELSORT_MAX_KEYS 0xFFFFFFFF
#endif

#define PARALLELSORT_BLOCK_SIZE 512
#define PARALLELSORT_SORT_BIN_COUNT 16
#define PARALLELSORT_REDUCE_SPAN 512

StructuredBuffer<uint>   r_key_count : register(t0);
RWStructuredBuffer<uint> rw_constants : register(u0);
RWStructuredBuffer<uint> rw_count_scatter_args : register(u1);
RWStructuredBuffer<uint> rw_reduce_scan_args : register(u2);

cbuffer cbParallelSortSetup : register(b0)
{
    uint MaxThreadGroups;
    uint ShiftBit;
};

[numthreads(1, 1, 1)]
void CS()
{
    // A count beyond what the scratch buffers were made for would write past them.
    const uint numKeys = min(r_key_count[0], (uint)PARALLELSORT_MAX_KEYS);
    const uint blocks  = (numKeys + PARALLELSORT_BLOCK_SIZE - 1) / PARALLELSORT_BLOCK_SIZE;

    uint blocksPerGroup = 1;
    uint groups         = blocks;
    uint extraGroups    = 0;
    if (blocks >= MaxThreadGroups)
    {
        blocksPerGroup = blocks / MaxThreadGroups;
        groups         = MaxThreadGroups;
        extraGroups    = blocks % MaxThreadGroups;
    }
    const uint reduceGroupsPerBin = groups < PARALLELSORT_REDUCE_SPAN ? 1 : (groups + PARALLELSORT_REDUCE_SPAN - 1) / PARALLELSORT_REDUCE_SPAN;
    const uint scanValues         = PARALLELSORT_SORT_BIN_COUNT * reduceGroupsPerBin;

    rw_constants[0] = numKeys;
    rw_constants[1] = blocksPerGroup;
    rw_constants[2] = groups;
    rw_constants[3] = extraGroups;
    rw_constants[4] = reduceGroupsPerBin;
    rw_constants[5] = scanValues;
    rw_constants[6] = ShiftBit;
    rw_constants[7] = 0;

    rw_count_scatter_args[0] = groups;
    rw_count_scatter_args[1] = 1;
    rw_count_scatter_args[2] = 1;

    rw_reduce_scan_args[0] = scanValues;
    rw_reduce_scan_args[1] = 1;
    rw_reduce_scan_args[2] = 1;
}
