#include "allocator.h"

#include "block_vector.h"
#include "fake_vulkan.h"
#include "memory_block.h"

#include <gtest/gtest.h>

#include <vector>

namespace vessra {
namespace {

using test::FakeVulkan;

constexpr VkDeviceSize kMiB = FakeVulkan::kMiB;
constexpr VkDeviceSize kBlockSize = 16 * kMiB;

// Three 16 MiB blocks of one memory type with 10, 2 and 6 MiB free, made in that order, in a
// block vector of their own on the fake driver.
class BlockVectorPolicy : public ::testing::Test {
protected:
    void Build(VkMemoryPropertyFlags typeFlags)
    {
        m_fake.SetMemory({8 * FakeVulkan::kGiB}, {{typeFlags, 0}});
        m_functions = m_fake.Functions();
        QmbAllocatorCreateInfo info{};
        info.VulkanFunctions = &m_functions;
        info.VulkanApiVersion = VK_API_VERSION_1_2;
        ASSERT_EQ(qmbCreateAllocator(&info, &m_handle), VK_SUCCESS);
        m_allocator = QmbAllocator::FromHandle(m_handle);
        m_vector = std::make_unique<QmbBlockVector>(m_allocator, 0u, kBlockSize, size_t{0}, SIZE_MAX, VkDeviceSize{1}, true,
                                                    kQmbAlgorithmTlsf, 0.5f, VkDeviceSize{1}, nullptr);

        // Each block is filled by a kept part and a filler; freeing the fillers leaves the free sizes.
        std::vector<QmbAllocation*> fillers;
        for (const VkDeviceSize kept : {6 * kMiB, 14 * kMiB, 10 * kMiB}) {
            m_kept.push_back(Allocate(kept));
            fillers.push_back(Allocate(kBlockSize - kept));
            ASSERT_EQ(fillers.back()->Block(), m_kept.back()->Block());
        }
        ASSERT_EQ(m_vector->BlockCount(), 3u);
        for (QmbAllocation* filler : fillers) {
            m_vector->Free(filler);
        }
    }

    // Frees everything; no device memory may be left behind.
    void Release()
    {
        for (QmbAllocation* allocation : m_kept) {
            m_vector->Free(allocation);
        }
        m_kept.clear();
        m_vector.reset();
        if (m_handle != nullptr) {
            qmbDestroyAllocator(m_handle);
        }
        m_handle = nullptr;
        EXPECT_EQ(m_fake.liveMemory.load(), 0);
    }

    void TearDown() override { Release(); }

    QmbAllocation* Allocate(VkDeviceSize size, uint32_t flags = 0)
    {
        QmbAllocationCreateInfo info{};
        info.Flags = flags;
        QmbAllocation* allocation = nullptr;
        EXPECT_EQ(m_vector->Allocate(size, 1, info, QmbSuballocationKind::Buffer, 1, &allocation), VK_SUCCESS);
        return allocation;
    }

    // The blocks of the kept parts: made with 10, 2 and 6 MiB free.
    QmbMemoryBlock* Made(size_t index) const { return m_kept[index]->Block(); }

    FakeVulkan m_fake;
    QmbVulkanFunctions m_functions{};
    ::QmbAllocator m_handle = nullptr;
    QmbAllocator* m_allocator = nullptr;
    std::unique_ptr<QmbBlockVector> m_vector;
    std::vector<QmbAllocation*> m_kept;
};

TEST_F(BlockVectorPolicy, SortStepFirstFitAndMappedSteeringPickTheirBlocks)
{
    constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags kHostVisible =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    enum : size_t { kTenFree, kTwoFree, kSixFree };

    struct Case {
        const char* Name;
        VkMemoryPropertyFlags Type;
        bool MapTheSixFreeBlock;
        uint32_t Flags;
        size_t Expected; // which made block takes a 1 MiB allocation
    };
    const Case cases[] = {
        {"default scan goes forward from the fullest block", kDeviceLocal, false, 0, kTwoFree},
        {"first fit scans back from the emptiest block", kDeviceLocal, false, QMB_ALLOC_STRATEGY_FIRST_FIT, kTenFree},
        {"host access goes to a mapped block first", kHostVisible, true, QMB_ALLOC_HOST_SEQUENTIAL_WRITE, kSixFree},
        {"device access keeps off the mapped block", kHostVisible, true, 0, kTwoFree},
        {"host access without a mapped block takes the first that fits", kHostVisible, false,
         QMB_ALLOC_HOST_RANDOM_ACCESS, kTwoFree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Build(c.Type);
        if (HasFatalFailure()) {
            return;
        }
        // One swap per operation has sorted the three frees into ascending free space.
        EXPECT_EQ(m_vector->Block(0), Made(kTwoFree));
        EXPECT_EQ(m_vector->Block(1), Made(kSixFree));
        EXPECT_EQ(m_vector->Block(2), Made(kTenFree));

        void* data = nullptr;
        if (c.MapTheSixFreeBlock) {
            ASSERT_EQ(m_allocator->Map(m_kept[kSixFree], &data), VK_SUCCESS);
        }
        QmbAllocation* probe = Allocate(kMiB, c.Flags);
        EXPECT_EQ(probe->Block(), Made(c.Expected));
        m_vector->Free(probe);
        if (c.MapTheSixFreeBlock) {
            m_allocator->Unmap(m_kept[kSixFree]);
        }
        Release();
    }
}

TEST_F(BlockVectorPolicy, SortStepMovesOneBlockPerOperation)
{
    Build(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (HasFatalFailure()) {
        return;
    }
    // Emptying most of the fullest block puts it out of order; each operation swaps it one place on.
    QmbMemoryBlock* const fullest = m_vector->Block(0);
    QmbAllocation* const kept = m_kept[1];
    ASSERT_EQ(kept->Block(), fullest);
    m_kept.erase(m_kept.begin() + 1);
    QmbAllocation* small = Allocate(kMiB, QMB_ALLOC_STRATEGY_FIRST_FIT); // lands in the emptiest, no reorder
    m_vector->Free(kept); // 14 MiB freed: 16 free, but the block is kept as the one empty block
    ASSERT_EQ(m_vector->BlockCount(), 3u);
    EXPECT_EQ(m_vector->Block(1), fullest) << "one swap per operation";
    m_vector->Free(small);
    EXPECT_EQ(m_vector->Block(2), fullest);
}

} // namespace
} // namespace vessra
