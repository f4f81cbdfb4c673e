/*
 * Checks on the CPU alone how ComputeParallelSortConstants splits a key count into blocks, thread
 * groups and reduce groups, using a table of counts at the points where the split changes.
 */
#include "rendermodules/parallelsort/parallel_sort.h"

#include <gtest/gtest.h>

namespace vessra
{
    namespace
    {
        TEST(ParallelSortConstants, SplitBlocksOverAtMost800Groups)
        {
            struct Case
            {
                uint32_t Keys, BlocksPerGroup, Groups, ExtraGroups, ReduceGroupsPerBin, ScanValues;
            };
            // For 1000000 keys: rounding up gives 1954 blocks, 1954 / 800 is 2 per group with 354
            // left over, 800 groups need two reduce groups of 512, and two times 16 bins gives 32
            // scan values. Zero keys give no groups but still one block per group and one reduce
            // group per bin.
            const Case kCases[] = {
                { 0, 1, 0, 0, 1, 16 },
                { 300, 1, 1, 0, 1, 16 },
                { 512, 1, 1, 0, 1, 16 },
                { 513, 1, 2, 0, 1, 16 },
                { 262144, 1, 512, 0, 1, 16 },     // 512 groups: one reduce group per digit
                { 262656, 1, 513, 0, 2, 32 },     // 513 groups: two
                { 409088, 1, 799, 0, 2, 32 },
                { 409600, 1, 800, 0, 2, 32 },     // exactly 800 blocks
                { 410112, 1, 800, 1, 2, 32 },     // 801 blocks: the first group takes two
                { 1000000, 2, 800, 354, 2, 32 },  // 1954 blocks
            };
            for (const Case& c : kCases)
            {
                SCOPED_TRACE(c.Keys);
                // A shift of 12 selects the fourth 4-bit digit; it should come back unchanged
                // whatever the key count.
                const ParallelSortConstants constants = ComputeParallelSortConstants(c.Keys, 12);
                EXPECT_EQ(constants.NumKeys, c.Keys);
                EXPECT_EQ(constants.NumBlocksPerThreadGroup, c.BlocksPerGroup);
                EXPECT_EQ(constants.NumThreadGroups, c.Groups);
                EXPECT_EQ(constants.NumThreadGroupsWithAdditionalBlocks, c.ExtraGroups);
                EXPECT_EQ(constants.NumReduceThreadgroupPerBin, c.ReduceGroupsPerBin);
                EXPECT_EQ(constants.NumScanValues, c.ScanValues);
                EXPECT_EQ(constants.Shift, 12u);
                EXPECT_EQ(constants.Padding, 0u);
                // Every block is taken by exactly one group.
                EXPECT_EQ(constants.NumThreadGroups * constants.NumBlocksPerThreadGroup + constants.NumThreadGroupsWithAdditionalBlocks,
                          (c.Keys + 511) / 512);
            }
        }
    } // namespace
} // namespace vessra
