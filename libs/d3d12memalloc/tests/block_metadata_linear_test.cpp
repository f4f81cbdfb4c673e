/*
 * Runs the linear block metadata through placements and frees made by a harness, and checks where
 * entries land, which mode the second vector is in and how long the first vector is. Init must set
 * the block size before the first placement. Three fixed cases cover stacks, ring wrap and
 * compaction; a seeded random run then repeats mixed traffic for each pattern, checking
 * consistency after each step.
 */
#include "block_metadata_linear.h"
#include "metadata_harness.h"

#include <random>

namespace D3D12Qa::test {
namespace {

using Mode = vessra::QmbBlockMetadata_Linear::SecondVectorMode;

// The metadata is built from the host memory and the harness from the metadata, so the member
// order must stay as it is.
class LinearTest : public testing::Test {
protected:
    HostMemory m_host{nullptr};
    BlockMetadata_Linear m_metadata{m_host, &MatchesShadowEntry};
    MetadataHarness m_harness{m_metadata};
};

TEST_F(LinearTest, EdgeTable)
{
    m_metadata.Init(1024);
    ShadowEntry* entries[3];
    for (UINT64 i = 0; i < 3; ++i) {
        entries[i] = m_harness.Place(256, 1);
        ASSERT_NE(entries[i], nullptr);
        EXPECT_EQ(entries[i]->offset, i * 256);
        // A handle is the offset plus one, so the entry at offset 0 has handle 1 and not 0.
        EXPECT_EQ(entries[i]->handle, i * 256 + 1);
    }
    // Freeing the last entry of a plain stack removes it.
    m_harness.Free(entries[2]);
    EXPECT_EQ(m_metadata.GetCore().FirstVector().size(), 2u);
    entries[2] = m_harness.Place(256, 1);

    // The lower stack ends at 768 and the upper one grows down from 1024: 1024 - 256 = 768, so the
    // two meet and the block is full.
    ShadowEntry* top = m_harness.Place(256, 1, 0, true);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->offset, 768u);
    EXPECT_EQ(m_metadata.GetCore().Mode(), Mode::DoubleStack);
    // With the second stack in use the block cannot wrap as a ring buffer.
    m_harness.Free(entries[0]);
    EXPECT_EQ(m_harness.Place(256, 1), nullptr);
    m_harness.ExpectConsistent();
}

TEST_F(LinearTest, RingBufferWrapsAndSwapsArrays)
{
    m_metadata.Init(1024);
    ShadowEntry* entries[4];
    // Four entries of 256 fill the block, so once the first is freed the only room for a fifth is
    // at offset 0.
    for (ShadowEntry*& entry : entries) {
        entry = m_harness.Place(256, 1);
    }
    m_harness.Free(entries[0]);
    ShadowEntry* wrapped = m_harness.Place(256, 1);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(wrapped->offset, 0u);
    EXPECT_EQ(m_metadata.GetCore().Mode(), Mode::RingBuffer);
    for (int i = 1; i < 4; ++i) {
        m_harness.Free(entries[i]);
    }
    // The first array emptied: the ring's second array became the first.
    EXPECT_EQ(m_metadata.GetCore().Mode(), Mode::Empty);
    ASSERT_EQ(m_metadata.GetCore().FirstVector().size(), 1u);
    EXPECT_EQ(m_metadata.GetCore().FirstVector()[0].offset, 0u);
    m_harness.ExpectConsistent();
}

TEST_F(LinearTest, CompactsOnceFreedEntriesOutweighLiveOnes)
{
    m_metadata.Init(1 << 20);
    std::vector<ShadowEntry*> entries;
    for (int i = 0; i < 33; ++i) {
        entries.push_back(m_harness.Place(64, 1));
    }
    // Entries 0 and 32 stay live, so the freed ones lie between live ones and cannot be trimmed
    // from either end.
    for (int i = 1; i <= 19; ++i) {
        m_harness.Free(entries[i]);
    }
    // 19 freed against 14 live: 38 < 42, kept.
    EXPECT_EQ(m_metadata.GetCore().FirstVector().size(), 33u);
    m_harness.Free(entries[20]);
    // 20 freed against 13 live: 40 >= 39, compacted.
    EXPECT_EQ(m_metadata.GetCore().FirstVector().size(), 13u);
    m_harness.ExpectConsistent();
    // Compaction moves entries within the array, so each live handle must still lead to its
    // offset.
    for (size_t i = 0; i < m_harness.LiveCount(); ++i) {
        const ShadowEntry* entry = m_harness.LiveAt(i);
        EXPECT_EQ(m_metadata.OffsetOf(entry->handle), entry->offset);
    }
}

enum class Pattern { Stack, DoubleStack, Ring };

class LinearStress : public testing::TestWithParam<Pattern> {};

TEST_P(LinearStress, RandomTrafficAgainstTheShadowModel)
{
    HostMemory host(nullptr);
    BlockMetadata_Linear metadata(host, &MatchesShadowEntry);
    metadata.Init(1 << 20);
    MetadataHarness harness(metadata);
    std::mt19937 random(static_cast<unsigned>(GetParam()) + 3);
    std::vector<ShadowEntry*> order; // oldest first, for the ring
    for (int step = 0; step < 3000; ++step) {
        // An empty block forces an allocation, since the free branch needs at least one element in
        // order.
        const bool allocate = harness.LiveCount() == 0 || random() % 100 < 55;
        if (allocate) {
            const UINT64 size = 1 + random() % 20000;
            const UINT64 alignment = UINT64{1} << (random() % 9);
            const bool topDown = GetParam() == Pattern::DoubleStack && random() % 2 == 0;
            ShadowEntry* entry = harness.Place(size, alignment, 0, topDown);
            // A refusal is accepted here: as EdgeTable shows, a linear block can refuse while it
            // has free bytes.
            if (entry != nullptr) {
                EXPECT_EQ(entry->handle - 1, entry->offset);
                order.push_back(entry);
            }
        } else {
            size_t index = 0;
            switch (GetParam()) {
            case Pattern::Stack:
            case Pattern::DoubleStack:
                // Three times in four the newest entry goes, as on a stack; otherwise a random
                // one, which can leave a hole among live entries.
                index = random() % 4 == 0 ? random() % order.size() : order.size() - 1;
                break;
            case Pattern::Ring:
                index = 0;
                break;
            }
            harness.Free(order[index]);
            order.erase(order.begin() + static_cast<long>(index));
        }
        harness.ExpectConsistent();
    }
}

INSTANTIATE_TEST_SUITE_P(Patterns, LinearStress,
                         testing::Values(Pattern::Stack, Pattern::DoubleStack, Pattern::Ring));

} // namespace
} // namespace D3D12Qa::test
