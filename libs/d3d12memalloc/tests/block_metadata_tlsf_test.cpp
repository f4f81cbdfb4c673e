/*
 * Checks the TLSF block metadata by placing and freeing entries through a harness and comparing
 * offsets, free region counts and list sizes. Fixed cases pin the size arithmetic, the merging of
 * free neighbours, the strategies and a block close to 2^40 bytes. A seeded random run then takes
 * each strategy in turn and compares refusals with the gaps in the shadow model. Init has to come
 * before the first placement.
 */
#include "block_metadata_tlsf.h"
#include "metadata_harness.h"

#include <random>

namespace D3D12Qa::test {
namespace {

constexpr UINT64 kMiB = UINT64{1} << 20;

class TlsfTest : public testing::Test {
protected:
    HostMemory m_host{nullptr};
    BlockMetadata_TLSF m_metadata{m_host};
    MetadataHarness m_harness{m_metadata};
};

TEST_F(TlsfTest, FreshBlockHasOneFreeRegion)
{
    m_metadata.Init(64 * kMiB);
    // 64 MiB is 2^26, so its memory class is 26 - 7 = 19. With 32 lists per class after the first
    // four, its index is 18 * 32 + 4 = 580, and the count is one more.
    EXPECT_EQ(m_metadata.ListCount(), 581u);
    EXPECT_EQ(m_metadata.FreeBytes(), 64 * kMiB);
    EXPECT_EQ(m_metadata.FreeRegionCount(), 1u);
    EXPECT_TRUE(m_metadata.IsEmpty());
    EXPECT_EQ(m_metadata.FirstAllocation(), 0u);
}

TEST_F(TlsfTest, PlacesFromTheNullRegionAndMergesBack)
{
    m_metadata.Init(64 * kMiB);
    ShadowEntry* first = m_harness.Place(65536, 65536);
    ShadowEntry* second = m_harness.Place(65536, 65536);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->offset, 0u);
    EXPECT_EQ(second->offset, 65536u);
    m_harness.Free(first);
    m_harness.ExpectConsistent();
    // Memory class 16 - 7 = 9, second-level index 0.
    EXPECT_EQ(BlockMetadata_TLSF::ListIndexOf(65536), 260u);
    EXPECT_EQ(m_metadata.FreeRegionCount(), 2u);
    // NextFreeRegionSize looks downwards: it gives the free region just below the entry, here the
    // 65536 bytes that first left.
    EXPECT_EQ(m_metadata.NextFreeRegionSize(second->handle), 65536u);
    m_harness.Free(second);
    m_harness.ExpectConsistent();
    EXPECT_TRUE(m_metadata.IsEmpty());
    EXPECT_EQ(m_metadata.FreeRegionCount(), 1u);
}

TEST_F(TlsfTest, AlignmentGapBecomesAFreeRegion)
{
    m_metadata.Init(kMiB);
    ShadowEntry* small = m_harness.Place(100, 1);
    ShadowEntry* aligned = m_harness.Place(256, 4096);
    ASSERT_NE(aligned, nullptr);
    EXPECT_EQ(aligned->offset, 4096u);
    // The gap after the taken region is a free region of its own, listed and found again.
    EXPECT_EQ(m_metadata.NextFreeRegionSize(aligned->handle), 4096u - 100u);
    EXPECT_EQ(m_metadata.FreeRegionCount(), 2u);
    m_harness.ExpectConsistent();
    // The gap runs from 100 to 4095, so 3000 bytes fit. The tail from 4352 on would hold them too,
    // but the tightest search must take the gap.
    ShadowEntry* inGap = m_harness.Place(3000, 1, ALLOCATION_FLAG_SEARCH_TIGHTEST);
    ASSERT_NE(inGap, nullptr);
    EXPECT_EQ(inGap->offset, 100u);

    // Freed neighbours merge: the first 4 KiB are one region again.
    m_harness.Free(small);
    // Bytes 0 to 99 below and 3100 to 4095 above are already free, so this free joins three
    // regions into 4096 bytes.
    m_harness.Free(inGap);
    m_harness.ExpectConsistent();
    EXPECT_EQ(m_metadata.NextFreeRegionSize(aligned->handle), 4096u);
    EXPECT_EQ(m_metadata.FreeRegionCount(), 2u);
}

TEST_F(TlsfTest, RequestAboveTheFreeBytesIsRefused)
{
    m_metadata.Init(kMiB);
    ASSERT_NE(m_harness.Place(kMiB - 64, 1), nullptr);
    PlacementRequest request{};
    // Only 64 bytes are left: 65 must be refused and exactly 64 must still fit.
    EXPECT_FALSE(m_metadata.FindPlacement(65, 1, false, 0, &request));
    EXPECT_NE(m_harness.Place(64, 1), nullptr);
    m_harness.ExpectConsistent();
}

TEST(TlsfSizes, NextListSize)
{
    // The cases show the steps: 64 is added up to 192, 193 and 256 both go to 257, and larger
    // sizes grow by 1/32 of their highest power of two, as in 65536 + 2048 = 67584.
    const std::pair<uint64_t, uint64_t> cases[] = {{1, 65},     {192, 256}, {193, 257},
                                                   {256, 257}, {257, 265}, {65536, 67584}};
    for (const auto& [size, next] : cases) {
        EXPECT_EQ(BlockMetadata_TLSF::NextListSize(size), next) << size;
    }
}

TEST(TlsfStrategies, MapToTheSharedCoreInTestOrder)
{
    EXPECT_EQ(CoreStrategy(0), 0u);
    // Lowest offset decides the result only when it is set alone; fastest or tightest beside it
    // wins.
    EXPECT_EQ(CoreStrategy(ALLOCATION_FLAG_SEARCH_FASTEST | ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET), 0x20000u);
    EXPECT_EQ(CoreStrategy(ALLOCATION_FLAG_SEARCH_TIGHTEST | ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET), 0x10000u);
    EXPECT_EQ(CoreStrategy(ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET), 0x40000u);
}

// Lowest offset must give the lowest fitting gap; the other searches any fitting one.
TEST_F(TlsfTest, LowestOffsetTakesTheFirstGap)
{
    m_metadata.Init(kMiB);
    std::vector<ShadowEntry*> entries;
    for (int i = 0; i < 8; ++i) {
        entries.push_back(m_harness.Place(4096, 4096));
    }
    m_harness.Free(entries[5]);
    m_harness.Free(entries[1]);
    // Gaps are open at 4096 and 20480 and the tail starts at 32768; the top-down argument must not
    // draw the entry upwards.
    ShadowEntry* placed = m_harness.Place(4096, 4096, ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET, true);
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->offset, 4096u);
}

class TlsfStress : public testing::TestWithParam<UINT> {};

TEST_P(TlsfStress, RandomTrafficAgainstTheShadowModel)
{
    HostMemory host(nullptr);
    BlockMetadata_TLSF metadata(host);
    metadata.Init(4 * kMiB);
    MetadataHarness harness(metadata);
    std::mt19937 random(GetParam() + 11);
    const UINT64 alignments[] = {1, 16, 256, 4096, 65536};
    for (int step = 0; step < 3000; ++step) {
        if (harness.LiveCount() == 0 || random() % 100 < 60) {
            const UINT64 size = random() % 4 == 0 ? 1 + random() % 300 : 1 + random() % 200000;
            const UINT64 alignment = alignments[random() % std::size(alignments)];
            // Top-down is ignored by TLSF: set at random, it must change nothing.
            if (harness.Place(size, alignment, GetParam(), random() % 2 == 0) == nullptr) {
                // A refusal is right only if no free gap can hold the size at this alignment, so a
                // region lost from the lists shows up here.
                ASSERT_FALSE(harness.AnyGapFits(size, alignment)) << "a fitting gap was missed at step " << step;
            }
        } else {
            harness.Free(harness.LiveAt(random() % harness.LiveCount()));
        }
        harness.ExpectConsistent();
    }
}

INSTANTIATE_TEST_SUITE_P(Strategies, TlsfStress,
                         testing::Values(0u, ALLOCATION_FLAG_SEARCH_FASTEST, ALLOCATION_FLAG_SEARCH_TIGHTEST,
                                         ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET));

// Blocks up to 2^40 - 1 bytes: memory classes of 32 and more must stay searchable.
TEST(TlsfLargeBlock, RegionsOfTwoToThe39AreFoundAgain)
{
    HostMemory host(nullptr);
    BlockMetadata_TLSF metadata(host);
    metadata.Init((UINT64{1} << 40) - 1);
    MetadataHarness harness(metadata);
    ShadowEntry* head = harness.Place(UINT64{1} << 39, 65536);
    // The fence starts at 2^39 and parts the head from the space above, so the freed head stays a
    // region of its own instead of merging.
    ShadowEntry* fence = harness.Place(4096, 65536);
    ShadowEntry* tail = harness.Place(((UINT64{1} << 39) - (UINT64{2} << 20)), 65536);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(fence, nullptr);
    ASSERT_NE(tail, nullptr);
    harness.ExpectConsistent();
    harness.Free(head); // a listed free region of class 32
    harness.ExpectConsistent();
    // This size is just under 2^39 and so in class 31, while the one region able to hold it is in
    // class 32: the search must move up a class. The space after the tail is less than 2 MiB.
    ShadowEntry* again = harness.Place((UINT64{1} << 39) - 65536, 65536);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->offset, 0u);
    harness.ExpectConsistent();
}

} // namespace
} // namespace D3D12Qa::test
