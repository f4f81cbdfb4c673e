/*
 * Drives the linear block metadata through stack, ring buffer and double stack use and checks both
 * the offsets it hands out and the state of its two record vectors. Requests go through a
 * MetadataHarness, which returns the allocation and can tell its range. The fixture tests compare
 * metadata and harness after each allocation and free, while the granularity, map and stress tests
 * build a pair of their own. In both cases the metadata is initialised before the harness gets its
 * first request.
 */
#include "block_metadata_linear.h"

#include "metadata_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace vessra {
namespace {

using Mode = QmbBlockMetadata_Linear::SecondVectorMode;
using test::MetadataHarness;

constexpr VkDeviceSize kBlockSize = 1000;
constexpr QmbSuballocationKind kBuffer = QmbSuballocationKind::Buffer;

// One block with granularity 1, so page conflicts play no part and each expected offset follows
// from the sizes alone.
class LinearMetadata : public ::testing::Test {
protected:
    void SetUp() override { m_metadata.Init(kBlockSize); }

    // Allocates from the lower side and runs the consistency check even when the request was
    // refused, so a refusal must leave the state intact too. Null is passed on to the test.
    QmbAllocation* Low(VkDeviceSize size, QmbSuballocationKind kind = kBuffer, VkDeviceSize alignment = 1)
    {
        QmbAllocation* allocation = m_harness.Allocate(size, alignment, kind);
        m_harness.ExpectConsistent(m_metadata.Granularity());
        return allocation;
    }
    QmbAllocation* High(VkDeviceSize size)
    {
        // The last argument asks for the upper side, which grows down from the end of the block:
        // the first 300 bytes start at 1000 - 300 = 700.
        QmbAllocation* allocation = m_harness.Allocate(size, 1, kBuffer, 0, true);
        m_harness.ExpectConsistent(m_metadata.Granularity());
        return allocation;
    }
    void Free(QmbAllocation* allocation)
    {
        m_harness.Free(allocation);
        m_harness.ExpectConsistent(m_metadata.Granularity());
    }
    VkDeviceSize OffsetOf(QmbAllocation* allocation) const { return m_harness.Range(allocation).offset; }

    // Must stay declared before m_harness, which is built from it: members are constructed in this
    // order and destroyed in reverse.
    QmbBlockMetadata_Linear m_metadata{nullptr, 1};
    MetadataHarness m_harness{m_metadata};
};

TEST_F(LinearMetadata, StackFreesFromTheFront)
{
    QmbAllocation* a = Low(100);
    QmbAllocation* b = Low(100);
    QmbAllocation* c = Low(100);
    ASSERT_NE(c, nullptr);
    Free(a);
    Free(b);
    // A and B stay in the vector as free records while C above them is live. Their 200 bytes are
    // not reused, so D goes to 300.
    EXPECT_EQ(m_metadata.LeadingFreeCount(), 2u);
    QmbAllocation* d = Low(100);
    EXPECT_EQ(OffsetOf(d), 300u);
    // SIZE_MAX is not a usable count: the linear metadata does not number its free regions.
    EXPECT_EQ(m_metadata.FreeRegionCount(), SIZE_MAX);
    Free(d); // the top of the stack goes at once
    EXPECT_EQ(m_metadata.FirstVector().size(), 3u);
    // C is the last live record, so the two free records below it go as well and the vector ends
    // up empty.
    Free(c);
    EXPECT_TRUE(m_metadata.IsEmpty());
    EXPECT_TRUE(m_metadata.FirstVector().empty());
}

TEST_F(LinearMetadata, RingBufferWrapsAndSwapsVectors)
{
    QmbAllocation* a = Low(400);
    QmbAllocation* b = Low(400);
    Free(a);
    // 200 bytes left at the end: 300 must wrap to offset 0, before B.
    QmbAllocation* c = Low(300);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(OffsetOf(c), 0u);
    EXPECT_EQ(m_metadata.Mode(), Mode::RingBuffer);
    // The free 200 bytes at [800,1000) are no longer used once the block has wrapped. New ranges
    // continue after C, and 300 + 200 = 500 passes B's start at 400.
    EXPECT_EQ(Low(200), nullptr) << "would run into B";
    // An exact fit is allowed: 300 + 100 ends where B starts.
    QmbAllocation* d = Low(100);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(OffsetOf(d), 300u);
    Free(b); // the first vector empties: the wrapped records become the stack
    EXPECT_EQ(m_metadata.Mode(), Mode::Empty);
    EXPECT_EQ(m_metadata.FirstVector().size(), 2u);
    EXPECT_TRUE(m_metadata.SecondVector().empty());
    // Goes on top of C and D, which are now the stack, so it covers [400,900), part of which was
    // B's.
    QmbAllocation* e = Low(500);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(OffsetOf(e), 400u);
}

TEST_F(LinearMetadata, DoubleStackRefusesToCross)
{
    QmbAllocation* low = Low(300);
    QmbAllocation* high = High(300);
    ASSERT_NE(high, nullptr);
    EXPECT_EQ(OffsetOf(high), 700u);
    EXPECT_EQ(m_metadata.Mode(), Mode::DoubleStack);
    // The stacks leave [300,700) between them. 401 bytes are one too many, while 400 close the gap
    // exactly, after which not even one byte fits from above.
    EXPECT_EQ(Low(401), nullptr);
    QmbAllocation* fill = Low(400);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(High(1), nullptr);
    Free(fill);
    Free(low);
    Free(high);
    EXPECT_EQ(m_metadata.Mode(), Mode::Empty);
    EXPECT_TRUE(m_metadata.IsEmpty());
}

TEST_F(LinearMetadata, UpperStackTopGoesMiddleIsMarked)
{
    // Stays live to the end, so the final Mode::Empty speaks of the second vector only and not of
    // the whole block.
    ASSERT_NE(Low(100), nullptr);
    // The upper records run downwards: H1 at 900, H2 at 800, H3 at 700. The first record of the
    // second vector is therefore the one with the highest address.
    QmbAllocation* h1 = High(100);
    QmbAllocation* h2 = High(100);
    QmbAllocation* h3 = High(100);
    ASSERT_NE(h3, nullptr);
    EXPECT_EQ(OffsetOf(h3), 700u);
    Free(h3); // top of the upper stack
    EXPECT_EQ(m_metadata.SecondVector().size(), 2u);
    EXPECT_EQ(m_metadata.SecondFreeCount(), 0u);
    // Takes H3's old place at 700, so H2 has a live record on either side when it is freed.
    QmbAllocation* h4 = High(100);
    Free(h2); // inside the upper stack: only marked
    EXPECT_EQ(m_metadata.SecondVector().size(), 3u);
    EXPECT_EQ(m_metadata.SecondFreeCount(), 1u);
    Free(h1); // the first record of the stack and the marked one below it go
    EXPECT_EQ(m_metadata.SecondVector().size(), 1u);
    EXPECT_EQ(m_metadata.SecondFreeCount(), 0u);
    Free(h4);
    EXPECT_EQ(m_metadata.Mode(), Mode::Empty);
}

TEST_F(LinearMetadata, CompactsMostlyFreedFirstVector)
{
    std::vector<QmbAllocation*> records;
    for (int i = 0; i < 33; ++i) {
        records.push_back(Low(10));
    }
    // Free 20 in the middle: 20 x 2 >= 13 x 3 compacts on the 20th.
    for (int i = 1; i <= 20; ++i) {
        // Record 0 stays live, which makes these middle records and not leading ones. After the
        // 19th free, 19 x 2 = 38 is still below 14 x 3 = 42, so the marks are kept until the next
        // one.
        Free(records[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(m_metadata.FirstVector().size(), 13u);
    EXPECT_EQ(m_metadata.MiddleFreeCount(), 0u);
    EXPECT_EQ(m_metadata.LeadingFreeCount(), 0u);
}

TEST(LinearMetadataGranularity, OptimalImageAfterBufferMovesToNextPage)
{
    constexpr VkDeviceSize kGranularity = 256;
    QmbBlockMetadata_Linear metadata(nullptr, kGranularity);
    metadata.Init(4096);
    MetadataHarness harness(metadata);
    ASSERT_NE(harness.Allocate(100, 4, kBuffer), nullptr);
    QmbAllocation* linear = harness.Allocate(100, 4, QmbSuballocationKind::ImageLinear);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(harness.Range(linear).offset, 100u);
    // The buffer and the linear image share page 0 up to 200. An optimal image may not join them,
    // so its start goes up to 256.
    QmbAllocation* optimal = harness.Allocate(100, 4, QmbSuballocationKind::ImageOptimal);
    ASSERT_NE(optimal, nullptr);
    EXPECT_EQ(harness.Range(optimal).offset, kGranularity);
    harness.ExpectConsistent(kGranularity);
}

TEST(LinearMetadataGranularity, UpperStackMovesWholeRangeOffConflictingPage)
{
    constexpr VkDeviceSize kGranularity = 256;
    QmbBlockMetadata_Linear metadata(nullptr, kGranularity);
    metadata.Init(4096);
    MetadataHarness harness(metadata);
    QmbAllocation* buffer = harness.Allocate(100, 4, kBuffer, 0, true);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(harness.Range(buffer).offset, 3996u);
    // Right below the buffer the image would end on the buffer's page (3840..4095); moving only
    // its start down to 3840 would leave it there.
    QmbAllocation* image = harness.Allocate(50, 4, QmbSuballocationKind::ImageOptimal, 0, true);
    ASSERT_NE(image, nullptr);
    // The end has to come down to 3840: 3840 - 50 = 3790, aligned down to 4 gives 3788, and the
    // image ends at 3838.
    EXPECT_EQ(harness.Range(image).offset, 3788u);
    harness.ExpectConsistent(kGranularity);
}

TEST(LinearMetadataMap, WritesRangesInAddressOrder)
{
    QmbBlockMetadata_Linear metadata(nullptr, 1);
    metadata.Init(1000);
    MetadataHarness harness(metadata);
    QmbAllocation* a = harness.Allocate(100, 1, kBuffer);
    harness.Allocate(100, 1, kBuffer);
    harness.Allocate(200, 1, kBuffer, 0, true);
    // Leaves [100,200) and [800,1000) live, one in each vector. The free bytes are 100 + 600 =
    // 700, the figure expected in the map.
    harness.Free(a);
    QmbDetailedStatistics stats;
    metadata.AddDetailedStatistics(stats);
    EXPECT_EQ(stats.statistics.allocationCount, 2u);
    EXPECT_EQ(stats.unusedRangeCount, 2u); // [0,100) and [200,800)
    EXPECT_EQ(stats.unusedRangeSizeMax, 600u);

    QmbJsonWriter json(nullptr);
    json.BeginObject();
    metadata.WriteDetailedMap(json);
    json.EndObject();
    const std::string_view text = json.View();
    EXPECT_NE(text.find("\"UnusedBytes\": 700"), std::string_view::npos) << text;
    EXPECT_LT(text.find("\"Offset\": 100"), text.find("\"Offset\": 800")) << text;
}

// Random traffic per mode against the shadow model.
enum class LinearPattern { Stack, Ring, DoubleStack };

class LinearStress : public ::testing::TestWithParam<std::pair<LinearPattern, VkDeviceSize>> {};

TEST_P(LinearStress, RandomTrafficKeepsInvariants)
{
    const auto [pattern, granularity] = GetParam();
    constexpr VkDeviceSize kSize = 64 * 1024;
    constexpr int kSteps = 3000;
    QmbBlockMetadata_Linear metadata(nullptr, granularity);
    metadata.Init(kSize);
    MetadataHarness harness(metadata);
    // A fixed seed replays the same traffic on each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(99);
    std::deque<QmbAllocation*> fifo;
    const QmbSuballocationKind kinds[] = {kBuffer, QmbSuballocationKind::ImageLinear,
                                          QmbSuballocationKind::ImageOptimal};

    for (int step = 0; step < kSteps; ++step) {
        // With 55 allocations to 45 frees, 3000 steps would add about 300 allocations of some 1000
        // bytes, far more than 64 KiB holds. The block fills up and refusals are part of the test.
        if (fifo.empty() || random() % 100 < 55) {
            const VkDeviceSize size = 1 + random() % 2000;
            // Gives 1 to 128, less than the larger granularity of 256, so alignment alone cannot
            // keep conflicting kinds on separate pages.
            const VkDeviceSize alignment = VkDeviceSize{1} << (random() % 8);
            const QmbSuballocationKind kind = kinds[random() % 3];
            const bool upper = pattern == LinearPattern::DoubleStack && random() % 2 == 0;
            QmbAllocation* allocation = harness.Allocate(size, alignment, kind, 0, upper);
            if (allocation != nullptr) {
                fifo.push_back(allocation);
            }
        } else {
            size_t index = 0;
            switch (pattern) {
            case LinearPattern::Ring: index = 0; break;                   // oldest first
            case LinearPattern::Stack: index = fifo.size() - 1; break;    // newest first
            case LinearPattern::DoubleStack: index = random() % fifo.size(); break;
            }
            // Now and then out of order, to mark records in the middle.
            if (random() % 8 == 0) {
                index = random() % fifo.size();
            }
            // The deque holds the allocations in order of age, so the index can name the oldest or
            // the newest. Free first, then erase, as the pointer is read from the deque.
            harness.Free(fifo[index]);
            fifo.erase(fifo.begin() + static_cast<long>(index));
        }
        harness.ExpectConsistent(granularity);
        // A fatal assertion leaves only the function it stands in, so the loop has to ask for it
        // and stop here.
        if (HasFatalFailure()) {
            FAIL() << "at step " << step;
        }
    }
    // Drains oldest first whatever the pattern was, which takes the stack patterns apart in an
    // order they seldom saw above.
    while (!fifo.empty()) {
        harness.Free(fifo.front());
        fifo.pop_front();
        harness.ExpectConsistent(granularity);
    }
    EXPECT_TRUE(metadata.IsEmpty());
    EXPECT_EQ(metadata.Mode(), Mode::Empty);
}

// Each pattern runs with granularity 1, where no two ranges can share a page, and with 256, where
// conflicts do occur.
INSTANTIATE_TEST_SUITE_P(Modes, LinearStress,
                         ::testing::Values(std::make_pair(LinearPattern::Stack, VkDeviceSize{1}),
                                           std::make_pair(LinearPattern::Ring, VkDeviceSize{1}),
                                           std::make_pair(LinearPattern::DoubleStack, VkDeviceSize{1}),
                                           std::make_pair(LinearPattern::Stack, VkDeviceSize{256}),
                                           std::make_pair(LinearPattern::Ring, VkDeviceSize{256}),
                                           std::make_pair(LinearPattern::DoubleStack, VkDeviceSize{256})));

} // namespace
} // namespace vessra
