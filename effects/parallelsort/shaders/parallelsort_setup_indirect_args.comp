#version 460
// Radix sort, indirect set-up (one thread): the group counts of the count/scatter and the
// reduce/scan-add passes for the key count, written where the indirect dispatches read them.

layout(local_size_x = 1) in;

const uint kBlockSize       = 512; // keys per block
const uint kMaxThreadGroups = 800; // count and scatter groups stop here
const uint kReduceSpan      = 512; // groups one reduce group folds
const uint kBinCount        = 16;

layout(set = 0, binding = 3000, std140) uniform cbParallelSort
{
    uint numKeys;
    uint numBlocksPerThreadGroup;
    uint numThreadGroups;
    uint numThreadGroupsWithAdditionalBlocks;
    uint numReduceThreadgroupPerBin;
    uint numScanValues;
    uint shiftBit;
    uint padding;
};

layout(set = 0, binding = 2000, std430) buffer rw_count_scatter_args { uint countScatterArgs[]; };
layout(set = 0, binding = 2001, std430) buffer rw_reduce_scan_args { uint reduceScanArgs[]; };

void main()
{
    const uint blocks             = (numKeys + kBlockSize - 1) / kBlockSize;
    const uint groups             = min(blocks, kMaxThreadGroups);
    const uint reduceGroupsPerBin = groups < kReduceSpan ? 1 : (groups + kReduceSpan - 1) / kReduceSpan;

    countScatterArgs[0] = groups;
    countScatterArgs[1] = 1;
    countScatterArgs[2] = 1;

    reduceScanArgs[0] = kBinCount * reduceGroupsPerBin;
    reduceScanArgs[1] = 1;
    reduceScanArgs[2] = 1;
}
