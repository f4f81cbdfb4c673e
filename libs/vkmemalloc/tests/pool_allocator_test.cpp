#include "allocation_object_pool.h"
#include "block_metadata_tlsf.h"
#include "pool_allocator.h"
#include "qmb_vector.h"

#include <gtest/gtest.h>

#include <vector>

namespace vessra {
namespace {

TEST(PoolAllocator, ItemBlocksGrowByHalf)
{
    QmbPoolAllocator<QmbAllocation> pool(nullptr, QmbAllocationObjectPool::kFirstBlockCapacity);
    std::vector<QmbAllocation*> items;
    for (int i = 0; i < 1024; ++i) {
        items.push_back(pool.Alloc(false));
    }
    EXPECT_EQ(pool.BlockCount(), 1u);
    items.push_back(pool.Alloc(false)); // the 1025th
    ASSERT_EQ(pool.BlockCount(), 2u);
    EXPECT_EQ(pool.BlockCapacity(1), 1536u);
    while (items.size() < 2561) {
        items.push_back(pool.Alloc(false));
    }
    ASSERT_EQ(pool.BlockCount(), 3u);
    EXPECT_EQ(pool.BlockCapacity(2), 2304u);
    for (QmbAllocation* item : items) {
        pool.Free(item);
    }
}

TEST(PoolAllocator, ReusesTheNewestBlocksFreeItem)
{
    QmbPoolAllocator<QmbAllocation> pool(nullptr, 2);
    QmbAllocation* a = pool.Alloc(false);
    QmbAllocation* b = pool.Alloc(false);
    QmbAllocation* c = pool.Alloc(true); // second block
    pool.Free(a);
    pool.Free(c);
    EXPECT_EQ(pool.Alloc(false), c);
    // The newest block still has room: the old block's free item waits until it is full.
    QmbAllocation* second = pool.Alloc(false);
    QmbAllocation* third = pool.Alloc(false);
    EXPECT_NE(second, a);
    EXPECT_NE(third, a);
    EXPECT_EQ(pool.Alloc(false), a);
    QmbAllocation* fresh = pool.Alloc(true);
    EXPECT_TRUE(fresh->IsMappingAllowed());
    EXPECT_EQ(fresh->Alignment(), 1u);
    EXPECT_EQ(fresh->SuballocationKind(), QmbSuballocationKind::Unknown);
    (void)b;
}

// One-item blocks (1 x 3 / 2 stays 1) give well over 64 blocks, past the first word of the
// pool's record of which blocks have room.
TEST(PoolAllocator, FreedItemsReturnToTheirOwnBlocksAcrossManyBlocks)
{
    QmbPoolAllocator<QmbTlsfBlock> pool(nullptr, 1);
    constexpr size_t kItems = 150;
    std::vector<QmbTlsfBlock*> items;
    for (size_t i = 0; i < kItems; ++i) {
        items.push_back(pool.Alloc());
    }
    ASSERT_EQ(pool.BlockCount(), kItems);
    // The newest block with room gives its item first, whatever the order of the frees.
    constexpr size_t kFreed[] = {3, 130, 64, 63, 100};
    for (size_t index : kFreed) {
        pool.Free(items[index]);
    }
    constexpr size_t kNewestFirst[] = {130, 100, 64, 63, 3};
    for (size_t index : kNewestFirst) {
        SCOPED_TRACE(index);
        EXPECT_EQ(pool.Alloc(), items[index]);
    }
    EXPECT_EQ(pool.BlockCount(), kItems);
    pool.Alloc(); // every block is full again
    EXPECT_EQ(pool.BlockCount(), kItems + 1);
}

TEST(QmbVectorGrowth, GrowsByHalfAndAtLeastEight)
{
    QmbVector<int> vector(nullptr);
    vector.push_back(1);
    EXPECT_EQ(vector.capacity(), 8u);
    vector.resize(9);
    EXPECT_EQ(vector.capacity(), 12u);
    vector.resize(100);
    EXPECT_EQ(vector.capacity(), 100u);
    vector.resize(3);
    EXPECT_EQ(vector.capacity(), 100u);
    EXPECT_EQ(vector[0], 1);
}

} // namespace
} // namespace vessra
