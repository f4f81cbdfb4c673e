#pragma once
// Two-level segregated-fit metadata: finds a free range of a memory block with two bitmap scans.

#include "block_metadata.h"
#include "granularity_page_table.h"
#include "pool_allocator.h"
#include "qmb_math.h"

#include <cstdint>

namespace vessra {

// One contiguous range of a memory block, taken or free.
struct QmbTlsfBlock {
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    QmbTlsfBlock* prevPhysical = nullptr;
    QmbTlsfBlock* nextPhysical = nullptr;
    QmbTlsfBlock* prevFree = nullptr; // itself while taken
    union {
        QmbTlsfBlock* nextFree = nullptr; // while free
        void* userData;                   // while taken
    };

    bool IsFree() const { return prevFree != this; }
    void MarkFree() { prevFree = nullptr; }
    void MarkTaken() { prevFree = this; }
};

class QmbBlockMetadata_TLSF : public QmbBlockMetadata {
public:
    static constexpr VkDeviceSize kSmallBufferSize = 256;  // sizes up to this share size class 0
    static constexpr uint32_t kMemoryClassShift = 7;        // class 1 starts above 2^8
    static constexpr uint32_t kSecondLevelIndex = 5;        // 32 lists per size class
    static constexpr uint32_t kSmallSecondLevelCount = 4;   // class 0 in lists of 64 bytes
    static constexpr uint32_t kMaxMemoryClasses = 65 - kMemoryClassShift;
    static constexpr uint32_t kFirstBlockRecords = 16;

    QmbBlockMetadata_TLSF(const VkAllocationCallbacks* callbacks, VkDeviceSize granularity);
    ~QmbBlockMetadata_TLSF() override;

    void Init(VkDeviceSize size) override;
    bool Validate() const override;
    size_t AllocationCount() const override { return m_allocationCount; }
    size_t FreeRegionCount() const override { return m_blocksFreeCount + 1; }
    VkDeviceSize SumFreeSize() const override { return m_blocksFreeSize + m_nullBlock->size; }
    bool IsEmpty() const override { return m_nullBlock->offset == 0; }
    void AllocationInfo(QmbAllocHandle handle, VkDeviceSize& offset, VkDeviceSize& size,
                        void*& userData) const override;
    VkDeviceSize AllocationOffset(QmbAllocHandle handle) const override;
    void* AllocationUserData(QmbAllocHandle handle) const override;
    QmbAllocHandle FirstAllocation() const override;
    QmbAllocHandle NextAllocation(QmbAllocHandle previous) const override;
    VkDeviceSize NextFreeRegionSize(QmbAllocHandle handle) const override;
    void AddDetailedStatistics(QmbDetailedStatistics& stats) const override;
    void AddStatistics(QmbStatistics& stats) const override;
    void WriteDetailedMap(QmbJsonWriter& json) const override;
    bool CreateAllocationRequest(VkDeviceSize size, VkDeviceSize alignment, bool upperAddress,
                                 QmbSuballocationKind kind, uint32_t strategy,
                                 QmbAllocationRequest* request) override;
    VkResult CheckCorruption(const void*) override { return VK_SUCCESS; }
    void Alloc(const QmbAllocationRequest& request, QmbSuballocationKind kind, void* userData) override;
    void Free(QmbAllocHandle handle) override;
    void Clear() override;
    void SetAllocationUserData(QmbAllocHandle handle, void* userData) override;

    // Called on every insert and removal: kept inline.
    static uint8_t SizeToMemoryClass(VkDeviceSize size)
    {
        return size > kSmallBufferSize ? static_cast<uint8_t>(QmbBitScanMsb(size) - kMemoryClassShift) : 0;
    }
    static uint16_t SizeToSecondIndex(VkDeviceSize size, uint8_t memoryClass)
    {
        if (memoryClass == 0) {
            return static_cast<uint16_t>((size - 1) / (kSmallBufferSize / kSmallSecondLevelCount));
        }
        return static_cast<uint16_t>((size >> (memoryClass + kMemoryClassShift - kSecondLevelIndex)) ^
                                     (1u << kSecondLevelIndex));
    }
    static uint32_t GetListIndex(uint8_t memoryClass, uint16_t secondIndex)
    {
        if (memoryClass == 0) {
            return secondIndex;
        }
        return (memoryClass - 1u) * (1u << kSecondLevelIndex) + secondIndex + kSmallSecondLevelCount;
    }
    static uint32_t GetListIndex(VkDeviceSize size)
    {
        const uint8_t memoryClass = SizeToMemoryClass(size);
        return GetListIndex(memoryClass, SizeToSecondIndex(size, memoryClass));
    }

    uint32_t ListCount() const { return m_listsCount; }
    uint8_t MemoryClassCount() const { return m_memoryClasses; }

    QmbTlsfBlock* FindFreeBlock(VkDeviceSize size, uint32_t& listIndex) const;
    void InsertFreeBlock(QmbTlsfBlock* block);
    void RemoveFreeBlock(QmbTlsfBlock* block);
    bool CheckBlock(QmbTlsfBlock& block, uint32_t listIndex, VkDeviceSize size, VkDeviceSize alignment,
                    QmbSuballocationKind kind, QmbAllocationRequest* request);

private:
    void MergeInto(QmbTlsfBlock* block, QmbTlsfBlock* prev);
    QmbTlsfBlock* NewBlock();
    QmbTlsfBlock* FirstPhysicalBlock() const;

    size_t m_allocationCount = 0;
    size_t m_blocksFreeCount = 0;
    VkDeviceSize m_blocksFreeSize = 0;
    uint32_t m_isFreeBitmap = 0;
    uint8_t m_memoryClasses = 0;
    uint32_t m_innerIsFreeBitmap[kMaxMemoryClasses] = {};
    uint32_t m_listsCount = 0;
    QmbTlsfBlock** m_freeList = nullptr;
    QmbPoolAllocator<QmbTlsfBlock> m_blockAllocator;
    QmbTlsfBlock* m_nullBlock = nullptr;
    QmbGranularityPageTable m_pageTable;
};

} // namespace vessra
