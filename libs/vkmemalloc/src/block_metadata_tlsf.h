#pragma once
// Two-level segregated-fit metadata: finds a free range of a memory block with two bitmap scans.

#include "block_metadata.h"
#include "granularity_page_table.h"
#include "pool_allocator.h"
#include "qmb_math.h"

#include <cassert>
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

class QmbBlockMetadata_TLSF final : public QmbBlockMetadata {
public:
    static constexpr VkDeviceSize kSmallBufferSize = 256;  // sizes up to this share size class 0
    static constexpr uint32_t kMemoryClassShift = 7;        // class 1 starts above 2^8
    static constexpr uint32_t kSecondLevelIndex = 5;        // 32 lists per size class
    static constexpr uint32_t kSmallSecondLevelCount = 4;   // class 0 in lists of 64 bytes
    static constexpr uint32_t kMaxMemoryClasses = 65 - kMemoryClassShift;
    static constexpr uint32_t kFirstBlockRecords = 16;
    static constexpr uint32_t kFirstLevelBits = 64; // bits of the first-level bitmap
    static_assert(kMaxMemoryClasses <= kFirstLevelBits);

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
    void VisitRanges(RangeVisitor visitor, void* context) const override;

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
    static uint32_t GetListIndex(VkDeviceSize size) { return ListPositionOf(size).listIndex; }

    struct ListPosition {
        uint32_t memoryClass;
        uint32_t secondIndex;
        uint32_t listIndex;
    };
    // The three values above at once. Free blocks at or below the small-size limit (alignment gaps)
    // and above it are both common, so the class is chosen by selects instead of a branch that
    // would mispredict.
    static ListPosition ListPositionOf(VkDeviceSize size)
    {
        constexpr uint32_t kSmallStepShift = 6; // class 0's lists are 64 bytes wide
        static_assert(kSmallBufferSize / kSmallSecondLevelCount == 1u << kSmallStepShift);
        const bool small = size <= kSmallBufferSize;
        const uint32_t msb = QmbBitScanMsb(size);
        // Meaningless for small sizes, where the selects below drop them.
        const uint32_t largeClass = msb - kMemoryClassShift;
        // size >> (msb - 5), without a negative shift for the small sizes (blocks are below 2^58).
        const auto largeSecond = static_cast<uint32_t>((size << kSecondLevelIndex) >> msb) ^ (1u << kSecondLevelIndex);
        const auto smallSecond = static_cast<uint32_t>((size - 1) >> kSmallStepShift);
        ListPosition position;
        position.memoryClass = small ? 0 : largeClass;
        position.secondIndex = small ? smallSecond : largeSecond;
        position.listIndex =
            small ? smallSecond : (largeClass - 1) * (1u << kSecondLevelIndex) + largeSecond + kSmallSecondLevelCount;
        return position;
    }

    uint32_t ListCount() const { return m_listsCount; }
    uint8_t MemoryClassCount() const { return m_memoryClasses; }

    // The search and list operations run several times per allocation and free: defined below,
    // inline.
    QmbTlsfBlock* FindFreeBlock(VkDeviceSize size, uint32_t& listIndex) const;
    void InsertFreeBlock(QmbTlsfBlock* block);
    void RemoveFreeBlock(QmbTlsfBlock* block);
    bool CheckBlock(QmbTlsfBlock& block, uint32_t listIndex, VkDeviceSize size, VkDeviceSize alignment,
                    QmbSuballocationKind kind, QmbAllocationRequest* request);

private:
    void MergeInto(QmbTlsfBlock* block, QmbTlsfBlock* prev);
    QmbTlsfBlock* NewBlock();
    // The search of CreateAllocationRequest after the default strategy's first candidate (given,
    // when there is one, as the next list's block and index); kept out of line so that the common
    // request stays short.
    [[gnu::noinline]] bool SearchFreeBlocks(VkDeviceSize size, VkDeviceSize alignment, QmbSuballocationKind kind,
                                            uint32_t strategy, VkDeviceSize sizeForNextList,
                                            QmbTlsfBlock* nextListBlock, uint32_t nextListIndex,
                                            QmbAllocationRequest* request);
    // Moves a block that passed CheckBlock to the head of its list.
    void MoveToListHead(QmbTlsfBlock& block, uint32_t listIndex);
    QmbTlsfBlock* FirstPhysicalBlock() const;

    size_t m_allocationCount = 0;
    size_t m_blocksFreeCount = 0;
    VkDeviceSize m_blocksFreeSize = 0;
    uint64_t m_isFreeBitmap = 0; // 64 bits: classes of 32 and above hold blocks of 2^39 bytes or more
    uint8_t m_memoryClasses = 0;
    uint32_t m_innerIsFreeBitmap[kMaxMemoryClasses] = {};
    uint32_t m_listsCount = 0;
    QmbTlsfBlock** m_freeList = nullptr;
    QmbPoolAllocator<QmbTlsfBlock> m_blockAllocator;
    QmbTlsfBlock* m_nullBlock = nullptr;
    QmbGranularityPageTable m_pageTable;
    // Takes the link writes meant for a missing free-list neighbour, so that linking and unlinking
    // need no branch on it; never read.
    QmbTlsfBlock m_linkSink;
};

inline QmbTlsfBlock* QmbBlockMetadata_TLSF::FindFreeBlock(VkDeviceSize size, uint32_t& listIndex) const
{
    const ListPosition position = ListPositionOf(size);
    uint32_t memoryClass = position.memoryClass;
    uint32_t innerFreeMap = m_innerIsFreeBitmap[memoryClass] & (~0u << position.secondIndex);
    if (innerFreeMap == 0) {
        // Only the larger classes are left.
        const uint32_t nextClass = memoryClass + 1u;
        const uint64_t freeMap = nextClass < kFirstLevelBits ? m_isFreeBitmap & (~uint64_t{0} << nextClass) : 0u;
        if (freeMap == 0) {
            return nullptr;
        }
        memoryClass = QmbBitScanLsb64(freeMap);
        innerFreeMap = m_innerIsFreeBitmap[memoryClass];
        assert(innerFreeMap != 0);
    }
    listIndex = GetListIndex(static_cast<uint8_t>(memoryClass), static_cast<uint16_t>(QmbBitScanLsb(innerFreeMap)));
    assert(listIndex < m_listsCount);
    return m_freeList[listIndex];
}

inline void QmbBlockMetadata_TLSF::InsertFreeBlock(QmbTlsfBlock* block)
{
    assert(block != m_nullBlock);
    const ListPosition position = ListPositionOf(block->size);
    assert(position.listIndex < m_listsCount);
    QmbTlsfBlock* head = m_freeList[position.listIndex];
    block->prevFree = nullptr;
    block->nextFree = head;
    m_freeList[position.listIndex] = block;
    (head != nullptr ? head : &m_linkSink)->prevFree = block;
    // Already set when the list had blocks; setting them anyway spares a branch.
    m_innerIsFreeBitmap[position.memoryClass] |= 1u << position.secondIndex;
    m_isFreeBitmap |= uint64_t{1} << position.memoryClass;
    ++m_blocksFreeCount;
    m_blocksFreeSize += block->size;
}

inline void QmbBlockMetadata_TLSF::RemoveFreeBlock(QmbTlsfBlock* block)
{
    assert(block != m_nullBlock);
    assert(block->IsFree());
    const ListPosition position = ListPositionOf(block->size);
    QmbTlsfBlock* next = block->nextFree;
    QmbTlsfBlock* prev = block->prevFree;
    (next != nullptr ? next : &m_linkSink)->prevFree = prev;
    // The head of its list has no predecessor: the list head takes the link.
    assert(prev != nullptr || m_freeList[position.listIndex] == block);
    *(prev != nullptr ? &prev->nextFree : &m_freeList[position.listIndex]) = next;
    // Bits of an emptied list cleared by arithmetic: whether a list empties is as random as the
    // sizes.
    const uint32_t emptied = m_freeList[position.listIndex] == nullptr ? 1u : 0u;
    uint32_t& inner = m_innerIsFreeBitmap[position.memoryClass];
    inner &= ~(emptied << position.secondIndex);
    m_isFreeBitmap &= ~(uint64_t{inner == 0 ? 1u : 0u} << position.memoryClass);
    block->MarkTaken();
    block->userData = nullptr;
    --m_blocksFreeCount;
    m_blocksFreeSize -= block->size;
}

inline bool QmbBlockMetadata_TLSF::CheckBlock(QmbTlsfBlock& block, uint32_t listIndex, VkDeviceSize size,
                                              VkDeviceSize alignment, QmbSuballocationKind kind,
                                              QmbAllocationRequest* request)
{
    assert(block.IsFree());
    VkDeviceSize alignedOffset = QmbAlignUp(block.offset, alignment);
    if (block.size < size + alignedOffset - block.offset) {
        return false;
    }
    if (m_pageTable.IsEnabled() &&
        !m_pageTable.CheckConflictAndAlignUp(alignedOffset, block.offset, block.size, size, kind)) {
        return false;
    }

    request->kind = QmbAllocationRequestKind::Tlsf;
    request->handle = reinterpret_cast<QmbAllocHandle>(&block);
    request->size = size;
    request->customData = kind;
    request->algorithmData = alignedOffset;

    // Blocks that fit move to the head of their list, where the next search looks first.
    if (listIndex != m_listsCount && block.prevFree != nullptr) {
        MoveToListHead(block, listIndex);
    }
    return true;
}

} // namespace vessra
