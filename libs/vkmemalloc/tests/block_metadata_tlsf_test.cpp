/*
 * Checks the TLSF block metadata: which free list a size belongs to, how free ranges split and
 * merge, how alignment and granularity move a range, and what the statistics report. Allocations
 * go through a MetadataHarness, which keeps the live ones and compares them with the metadata in
 * ExpectConsistent. The free space above the topmost allocation is the null block, which counts as
 * a free region beside the listed ones. The stress test repeats that comparison after each step of
 * random traffic, for several strategies and granularities.
 */
#include "block_metadata_tlsf.h"

#include "metadata_test_support.h"

#include <vkmemalloc/qmb.h>

#include <gtest/gtest.h>

#include <random>

namespace vessra {
namespace {

using test::MetadataHarness;

constexpr VkDeviceSize kKiB = 1024;
constexpr VkDeviceSize kMiB = 1024 * kKiB;

TEST(TlsfMetadata, ListIndexOfSizes)
{
    struct Case {
        VkDeviceSize size;
        uint32_t list;
    };
    // Sizes up to 256 go in steps of 64 bytes to lists 0 to 3. Above that each power of two has 32
    // lists: 256 to 511 in steps of 8 gives 4 to 35, and 512 starts at 36. 4096 is four doublings
    // above 256, so 4 + 4 x 32 = 132, and 4097 is still within that list's first step of 128.
    const Case cases[] = {{1, 0},     {64, 0},     {65, 1},       {192, 2},       {193, 3},
                          {256, 3},   {257, 4},    {511, 35},     {512, 36},      {4096, 132},
                          {4097, 132}, {1u << 28, 644}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(QmbBlockMetadata_TLSF::GetListIndex(c.size), c.list);
    }
}

TEST(TlsfMetadata, FreshBlockHasOneFreeRegionAndItsListCount)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(256 * kMiB);
    // The block size is 2^28, whose list index is 4 + 20 x 32 = 644, so 645 lists are needed to
    // reach it.
    EXPECT_EQ(metadata.ListCount(), 645u);
    EXPECT_EQ(metadata.MemoryClassCount(), 23u);
    // The one free region is the null block, which covers the whole block before the first
    // allocation.
    EXPECT_EQ(metadata.FreeRegionCount(), 1u);
    EXPECT_TRUE(metadata.IsEmpty());
    EXPECT_EQ(metadata.SumFreeSize(), 256 * kMiB);
    EXPECT_TRUE(metadata.Validate());
}

TEST(TlsfMetadata, SplitsAndMergesNeighbours)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(256 * kMiB);
    MetadataHarness harness(metadata);

    QmbAllocation* a = harness.Allocate(kKiB, 1, QmbSuballocationKind::Buffer);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(harness.Range(a).offset, 0u);
    EXPECT_FALSE(metadata.IsEmpty());
    QmbAllocation* b = harness.Allocate(kKiB, 1, QmbSuballocationKind::Buffer);
    QmbAllocation* c = harness.Allocate(kKiB, 1, QmbSuballocationKind::Buffer);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(harness.Range(c).offset, 2 * kKiB);
    // C at 2048 is the topmost allocation, so the walk starts there and B at 1024 follows.
    EXPECT_EQ(metadata.FirstAllocation(), c->AllocHandle()); // the walk runs from the top down
    EXPECT_EQ(metadata.NextAllocation(c->AllocHandle()), b->AllocHandle());

    harness.Free(b); // a listed free block between two taken ones
    // B's range and the null block are the two regions. They cannot merge, because C lies between
    // them.
    EXPECT_EQ(metadata.FreeRegionCount(), 2u);
    // Gives the size of the free range directly below C, which is B's 1024 bytes.
    EXPECT_EQ(metadata.NextFreeRegionSize(c->AllocHandle()), kKiB);
    harness.ExpectConsistent(1);
    harness.Free(a); // merges with B
    // Still two: [0,2048) replaces B's range instead of adding a third region beside it.
    EXPECT_EQ(metadata.FreeRegionCount(), 2u);
    harness.ExpectConsistent(1);
    harness.Free(c); // everything back into the null block
    EXPECT_EQ(metadata.FreeRegionCount(), 1u);
    EXPECT_TRUE(metadata.IsEmpty());
    harness.ExpectConsistent(1);
}

TEST(TlsfMetadata, StatisticsCountRangesAndAllocations)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(kMiB);
    MetadataHarness harness(metadata);
    harness.Allocate(1000, 1, QmbSuballocationKind::Buffer);
    QmbAllocation* middle = harness.Allocate(3000, 1, QmbSuballocationKind::Buffer);
    harness.Allocate(500, 1, QmbSuballocationKind::Buffer);
    // Leaves [0,1000) and [4000,4500) live, 1500 bytes in all. The free ranges are the 3000 bytes
    // between them and the rest of the block from 4500 on.
    harness.Free(middle);

    QmbStatistics stats;
    metadata.AddStatistics(stats);
    EXPECT_EQ(stats.blockCount, 1u);
    EXPECT_EQ(stats.allocationCount, 2u);
    EXPECT_EQ(stats.blockBytes, kMiB);
    EXPECT_EQ(stats.allocationBytes, 1500u);

    QmbDetailedStatistics detailed;
    metadata.AddDetailedStatistics(detailed);
    EXPECT_EQ(detailed.statistics.allocationBytes, 1500u);
    // The null block counts as an unused range here too, and it supplies the maximum below.
    EXPECT_EQ(detailed.unusedRangeCount, 2u);
    EXPECT_EQ(detailed.allocationSizeMin, 500u);
    EXPECT_EQ(detailed.allocationSizeMax, 1000u);
    EXPECT_EQ(detailed.unusedRangeSizeMin, 3000u);
    EXPECT_EQ(detailed.unusedRangeSizeMax, kMiB - 4500u);
}

TEST(TlsfMetadata, AlignmentGapStaysFree)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(kMiB);
    MetadataHarness harness(metadata);
    ASSERT_NE(harness.Allocate(100, 1, QmbSuballocationKind::Buffer), nullptr);
    QmbAllocation* aligned = harness.Allocate(256, 4096, QmbSuballocationKind::Buffer);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(harness.Range(aligned).offset, 4096u);
    // The range skipped for the alignment, [100,4096), is a free region of 3996 bytes and not
    // padding that belongs to the aligned allocation.
    EXPECT_EQ(metadata.NextFreeRegionSize(aligned->AllocHandle()), 4096u - 100u);
    harness.ExpectConsistent(1);
    // The gap is reused.
    QmbAllocation* small = harness.Allocate(64, 1, QmbSuballocationKind::Buffer);
    ASSERT_NE(small, nullptr);
    // Only the bound is checked, not the exact offset: any place before 4096 shows that the gap
    // was used.
    EXPECT_LT(harness.Range(small).offset, 4096u);
    harness.ExpectConsistent(1);
}

TEST(TlsfMetadata, SmallGranularityEnlargesImageRequests)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 64);
    metadata.Init(kMiB);
    QmbAllocationRequest request;
    // The optimal image is rounded up to whole pages of 64, so 100 becomes 128, while the buffer
    // request below keeps its size. Nothing is allocated from either request, so both are made
    // against an empty block.
    ASSERT_TRUE(metadata.CreateAllocationRequest(100, 4, false, QmbSuballocationKind::ImageOptimal, 0, &request));
    EXPECT_EQ(request.size, 128u);
    ASSERT_TRUE(metadata.CreateAllocationRequest(100, 4, false, QmbSuballocationKind::Buffer, 0, &request));
    EXPECT_EQ(request.size, 100u);
}

TEST(TlsfMetadata, RequestOfTheWholeFreeTotal)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1);
    metadata.Init(4096);
    MetadataHarness harness(metadata);
    QmbAllocation* head = harness.Allocate(1024, 1, QmbSuballocationKind::Buffer);
    QmbAllocation* middle = harness.Allocate(1024, 1, QmbSuballocationKind::Buffer);
    ASSERT_NE(harness.Allocate(1024, 1, QmbSuballocationKind::Buffer), nullptr);
    // Frees [0,1024), while [1024,2048) stays taken and keeps it apart from the null block at
    // [3072,4096).
    harness.Free(head);
    // 2048 bytes are free, but in two pieces.
    EXPECT_EQ(harness.Allocate(2048, 1, QmbSuballocationKind::Buffer), nullptr);
    // Merges with the free range before it into [0,2048). The next request again equals the free
    // total, which is not enough, since a range has to come from one region.
    harness.Free(middle);
    // 3072 bytes are free: 2048 at the start and 1024 in the null block.
    EXPECT_EQ(harness.Allocate(3072, 1, QmbSuballocationKind::Buffer), nullptr);
    // The two pieces are then taken whole, 2048 and 1024, which brings the free total to exactly
    // zero.
    EXPECT_NE(harness.Allocate(2048, 1, QmbSuballocationKind::Buffer), nullptr);
    EXPECT_NE(harness.Allocate(1024, 1, QmbSuballocationKind::Buffer), nullptr);
    EXPECT_EQ(metadata.SumFreeSize(), 0u);
    harness.ExpectConsistent(1);
}

// Granularity 1024 uses the page table instead of enlarging requests.
class TlsfPageTable : public ::testing::Test {
protected:
    static constexpr VkDeviceSize kGranularity = 1024;

    void SetUp() override { m_metadata.Init(64 * kKiB); }

    // Must come before m_harness, which is built from it. Init runs in SetUp, before a test makes
    // its first request.
    QmbBlockMetadata_TLSF m_metadata{nullptr, kGranularity};
    MetadataHarness m_harness{m_metadata};
};

TEST_F(TlsfPageTable, OptimalImageMovesPastBufferPage)
{
    ASSERT_NE(m_harness.Allocate(100, 1, QmbSuballocationKind::Buffer), nullptr);
    QmbAllocation* linear = m_harness.Allocate(100, 4, QmbSuballocationKind::ImageLinear);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(m_harness.Range(linear).offset, 100u); // linear images may share a page with buffers
    QmbAllocation* optimal = m_harness.Allocate(100, 4, QmbSuballocationKind::ImageOptimal);
    ASSERT_NE(optimal, nullptr);
    // The first free byte is 200, on the page the buffer and the linear image use, so the start
    // moves up to 1024.
    EXPECT_EQ(m_harness.Range(optimal).offset, kGranularity);
    m_harness.ExpectConsistent(kGranularity);
}

TEST_F(TlsfPageTable, NextPageIsCheckedAfterMovingPastAConflict)
{
    // Page 0: a buffer at 0. Page 1: a buffer at 1536. Free range [100, 1536) between them.
    QmbAllocation* first = m_harness.Allocate(100, 1, QmbSuballocationKind::Buffer);
    // Its size puts the next buffer at 100 + 1436 = 1536, in the middle of page 1, which covers
    // [1024,2048).
    QmbAllocation* filler = m_harness.Allocate(1436, 1, QmbSuballocationKind::Buffer);
    QmbAllocation* second = m_harness.Allocate(100, 1, QmbSuballocationKind::Buffer);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(m_harness.Range(second).offset, 1536u);
    m_harness.Free(filler);
    m_harness.ExpectConsistent(kGranularity);

    // An optimal image of 100 bytes is pushed from page 0 to 1024, where it would fit in the free
    // range but share page 1 with the buffer at 1536: it must go elsewhere.
    QmbAllocation* image = m_harness.Allocate(100, 4, QmbSuballocationKind::ImageOptimal);
    ASSERT_NE(image, nullptr);
    // Page 2 starts at 2048, the first page with neither buffer on it. The exact offset is left
    // open.
    EXPECT_GE(m_harness.Range(image).offset, 2 * kGranularity);
    m_harness.ExpectConsistent(kGranularity);
}

// Random alloc/free traffic per strategy, checked against the shadow model after every step.
struct StressCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores only.
    const char* name;
    uint32_t strategy;
    VkDeviceSize granularity;
};

class TlsfStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(TlsfStress, RandomTrafficKeepsInvariants)
{
    constexpr VkDeviceSize kBlockSize = 4 * kMiB;
    constexpr int kSteps = 3000;
    const StressCase& param = GetParam();
    QmbBlockMetadata_TLSF metadata(nullptr, param.granularity);
    metadata.Init(kBlockSize);
    MetadataHarness harness(metadata);
    std::mt19937 random(1234);
    const QmbSuballocationKind kinds[] = {QmbSuballocationKind::Buffer, QmbSuballocationKind::ImageLinear,
                                          QmbSuballocationKind::ImageOptimal};

    for (int step = 0; step < kSteps; ++step) {
        // With nothing live the step has to allocate, which also keeps the modulo by LiveCount
        // below from dividing by zero.
        const bool allocate = harness.LiveCount() == 0 || random() % 100 < 60;
        if (allocate) {
            // One size in four is at most 256 bytes and the rest go up to 64 KiB, so both the
            // small lists and the larger ones see traffic.
            const VkDeviceSize size = random() % 4 == 0 ? 1 + random() % 256 : 1 + random() % (64 * kKiB);
            // Gives 1 to 4096, so many requests leave a free gap in front of them.
            const VkDeviceSize alignment = VkDeviceSize{1} << (random() % 13);
            // Kinds only matter when pages can be shared, so with granularity 1 everything is a
            // buffer.
            const QmbSuballocationKind kind = param.granularity > 1 ? kinds[random() % 3] : QmbSuballocationKind::Buffer;
            QmbAllocation* allocation = harness.Allocate(size, alignment, kind, param.strategy);
            // A refusal is fine only if no gap fits. AnyGapFits knows size and alignment but not
            // the kind, so the check is left out for larger granularities, where a gap that is
            // large enough may still be refused.
            if (allocation == nullptr && param.granularity == 1) {
                ASSERT_FALSE(harness.AnyGapFits(size, alignment)) << "a fitting gap was missed at step " << step;
            }
        } else {
            harness.Free(harness.LiveAt(random() % harness.LiveCount()));
        }
        harness.ExpectConsistent(param.granularity);
        // The consistency check can fail fatally without leaving this function, so the loop stops
        // itself and names the step.
        if (HasFatalFailure()) {
            FAIL() << "at step " << step;
        }
    }
    while (harness.LiveCount() > 0) {
        harness.Free(harness.LiveAt(0));
    }
    EXPECT_TRUE(metadata.IsEmpty());
    // One region means that all freed ranges have merged back into the null block. A missed merge
    // would leave a second one.
    EXPECT_EQ(metadata.FreeRegionCount(), 1u);
    EXPECT_TRUE(metadata.Validate());
}

// The four cases with granularity 1 also run the missed gap check. Granularity 64 covers the
// enlarged requests, 1024 and 4096 the page table.
INSTANTIATE_TEST_SUITE_P(
    Strategies, TlsfStress,
    ::testing::Values(StressCase{"Default", 0, 1}, StressCase{"FirstFit", QMB_ALLOC_STRATEGY_FIRST_FIT, 1},
                      StressCase{"BestFit", QMB_ALLOC_STRATEGY_BEST_FIT, 1},
                      StressCase{"LowestOffset", QMB_ALLOC_STRATEGY_LOWEST_OFFSET, 1},
                      StressCase{"DefaultGranularity64", 0, 64},
                      StressCase{"DefaultPageTable1024", 0, 1024},
                      StressCase{"LowestOffsetPageTable4096", QMB_ALLOC_STRATEGY_LOWEST_OFFSET, 4096}),
    [](const ::testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });

TEST(TlsfMetadata, ClearEmptiesTheBlock)
{
    QmbBlockMetadata_TLSF metadata(nullptr, 1024);
    metadata.Init(kMiB);
    MetadataHarness harness(metadata);
    for (int i = 0; i < 10; ++i) {
        harness.Allocate(3000, 1, QmbSuballocationKind::Buffer);
    }
    // Called on the metadata directly, so the harness still lists ten live allocations. The checks
    // after it therefore use Validate and not ExpectConsistent.
    metadata.Clear();
    EXPECT_TRUE(metadata.IsEmpty());
    EXPECT_EQ(metadata.SumFreeSize(), kMiB);
    EXPECT_TRUE(metadata.Validate());
}

} // namespace
} // namespace vessra
