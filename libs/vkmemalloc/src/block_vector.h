/*
 * Declares a pool of device memory blocks that share one memory type, along with the limits and
 * settings that apply to them. Allocate and Free are the public way in; the private steps each
 * deal with a single allocation, a single block or the shared list. That list is the state callers
 * have in common, and a reader-writer mutex is kept beside it. The inline getters take no lock.
 */
#pragma once
// The memory blocks of one memory type, searched for room and grown on demand.

#include "allocation.h"
#include "host_memory.h"
#include "qmb_mutex.h"
#include "qmb_vector.h"
#include "suballocation_kind.h"

#include <vkmemalloc/qmb.h>

#include <cstdint>

namespace vessra {

// Pointers and references are all this header needs of these types, so declaring them is enough;
// code that reaches into one needs its full definition.
class QmbAllocator;
class QmbMemoryBlock;
struct QmbAllocationRequest;

class QmbBlockVector {
public:
    // Block-size halvings allowed when picking a smaller first block or after a failed vkAllocateMemory.
    static constexpr uint32_t kMaxBlockSizeShift = 3;

    QmbBlockVector(QmbAllocator* allocator, uint32_t memoryTypeIndex, VkDeviceSize preferredBlockSize,
                   size_t minBlockCount, size_t maxBlockCount, VkDeviceSize bufferImageGranularity,
                   bool explicitBlockSize, uint32_t algorithm, float priority, VkDeviceSize minAllocationAlignment,
                   const void* extraAllocateNext);
    ~QmbBlockVector();
    // A copy would hold the same raw block pointers, leaving two owners for each block.
    QmbBlockVector(const QmbBlockVector&) = delete;
    QmbBlockVector& operator=(const QmbBlockVector&) = delete;

    VkResult Allocate(VkDeviceSize size, VkDeviceSize alignment, const QmbAllocationCreateInfo& createInfo,
                      QmbSuballocationKind kind, size_t allocationCount, QmbAllocation** allocations);
    void Free(QmbAllocation* allocation);

    uint32_t MemoryTypeIndex() const { return m_memoryTypeIndex; }
    VkDeviceSize PreferredBlockSize() const { return m_preferredBlockSize; }
    const void* ExtraAllocateNext() const { return m_extraAllocateNext; }
    float Priority() const { return m_priority; }
    uint32_t Algorithm() const { return m_algorithm; }

    // For inspection; the caller must not allocate or free at the same time.
    size_t BlockCount() const { return m_blocks.size(); }
    // Reads the list without m_mutex, so a change on another thread would be a data race. The
    // returned block still belongs to this vector.
    QmbMemoryBlock* Block(size_t index) const { return m_blocks[index]; }

private:
    VkResult AllocateOne(VkDeviceSize size, VkDeviceSize alignment, const QmbAllocationCreateInfo& createInfo,
                         QmbSuballocationKind kind, QmbAllocation** allocation);
    VkResult TryAllocateInBlock(QmbMemoryBlock* block, VkDeviceSize size, VkDeviceSize alignment, uint32_t flags,
                                void* userData, QmbSuballocationKind kind, uint32_t strategy,
                                QmbAllocation** allocation);
    VkResult CommitRequest(const QmbAllocationRequest& request, QmbMemoryBlock* block, VkDeviceSize alignment,
                           uint32_t flags, void* userData, QmbSuballocationKind kind, QmbAllocation** allocation);
    VkResult CreateBlock(VkDeviceSize blockSize, size_t* newBlockIndex);
    void SortStep();
    bool HasEmptyBlock() const;
    void DeleteBlock(QmbMemoryBlock* block);

    QmbAllocator* m_allocator;
    uint32_t m_memoryTypeIndex;
    // Starting point for the halvings: from 256 MiB, a shift of kMaxBlockSizeShift gives 32 MiB.
    VkDeviceSize m_preferredBlockSize;
    size_t m_minBlockCount;
    size_t m_maxBlockCount;
    VkDeviceSize m_bufferImageGranularity;
    bool m_explicitBlockSize;
    uint32_t m_algorithm;
    float m_priority;
    VkDeviceSize m_minAllocationAlignment;
    // Only a pointer is stored, so what it refers to must stay alive while ExtraAllocateNext() can
    // hand it out.
    const void* m_extraAllocateNext;
    QmbRwMutex m_mutex;
    // Owned blocks (QmbNew/QmbDelete): the list is moved with memcpy and so holds raw pointers.
    QmbVector<QmbMemoryBlock*> m_blocks;
    uint32_t m_nextBlockId = 0;
    bool m_incrementalSort = true;
};

} // namespace vessra
