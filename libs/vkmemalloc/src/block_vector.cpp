/*
 * Places allocations of one memory type into a list of device memory blocks, adding blocks on
 * demand and dropping surplus empty ones. Allocate takes the lock and calls AllocateOne per
 * allocation, which offers the request to existing blocks and then, if allowed, to one from
 * CreateBlock. TryAllocateInBlock asks a block's metadata for a range, and CommitRequest turns
 * that range into an allocation object. Free reverses this and decides whether a block goes.
 * m_mutex guards the block list and its metadata, while SortStep slowly orders the list by free
 * space, which the search order in AllocateOne relies on.
 */
#include "block_vector.h"

#include "allocator.h"
#include "block_metadata.h"
#include "memory_block.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vessra {

namespace {

// Either bit marks a request as needing host access; it steers the choice of block in AllocateOne
// and the mapping permission in CommitRequest.
constexpr uint32_t kHostAccessFlags = QMB_ALLOC_HOST_SEQUENTIAL_WRITE | QMB_ALLOC_HOST_RANDOM_ACCESS;

// Puts a Vulkan extension record at the front of an allocate-info chain.
template <typename T>
void PushFront(VkMemoryAllocateInfo& info, T& record)
{
    // The record is linked, not copied, so it must live until the allocate call has returned.
    record.pNext = info.pNext;
    info.pNext = &record;
}

} // namespace

// Only stores settings; device memory arrives later through CreateBlock. The extraAllocateNext
// pointer is kept and chained into each block's allocate info, so what it points to must stay
// valid as long as blocks can be created.
QmbBlockVector::QmbBlockVector(QmbAllocator* allocator, uint32_t memoryTypeIndex, VkDeviceSize preferredBlockSize,
                               size_t minBlockCount, size_t maxBlockCount, VkDeviceSize bufferImageGranularity,
                               bool explicitBlockSize, uint32_t algorithm, float priority,
                               VkDeviceSize minAllocationAlignment, const void* extraAllocateNext)
    : m_allocator(allocator), m_memoryTypeIndex(memoryTypeIndex), m_preferredBlockSize(preferredBlockSize),
      m_minBlockCount(minBlockCount), m_maxBlockCount(maxBlockCount),
      m_bufferImageGranularity(bufferImageGranularity), m_explicitBlockSize(explicitBlockSize),
      m_algorithm(algorithm), m_priority(priority), m_minAllocationAlignment(minAllocationAlignment),
      m_extraAllocateNext(extraAllocateNext), m_blocks(allocator->AllocationCallbacks())
{
}

// Takes no lock, so no other thread may still be using the vector.
QmbBlockVector::~QmbBlockVector()
{
    for (size_t i = m_blocks.size(); i-- > 0;) {
        DeleteBlock(m_blocks[i]);
    }
}

// Does not touch m_blocks: Free unlinks the block first, so that no other thread can find it while
// its memory is released.
void QmbBlockVector::DeleteBlock(QmbMemoryBlock* block)
{
    block->Destroy(m_allocator);
    QmbDelete(m_allocator->AllocationCallbacks(), block);
}

// All or nothing: either every slot of the array gets an allocation, or those already made are
// freed and all slots become null. One lock spans the whole batch.
VkResult QmbBlockVector::Allocate(VkDeviceSize size, VkDeviceSize alignment, const QmbAllocationCreateInfo& createInfo,
                                  QmbSuballocationKind kind, size_t allocationCount, QmbAllocation** allocations)
{
    // Alignments are powers of two, so the larger one satisfies both.
    alignment = std::max(alignment, m_minAllocationAlignment);
    VkResult result = VK_SUCCESS;
    size_t made = 0;
    {
        QmbWriteLock lock(m_mutex, m_allocator->UseMutex());
        for (; made < allocationCount; ++made) {
            result = AllocateOne(size, alignment, createInfo, kind, &allocations[made]);
            if (result != VK_SUCCESS) {
                break;
            }
        }
    }
    // The rollback waits until the lock's scope has ended because Free locks m_mutex itself. At
    // this point made equals the number of successes, so the slot that failed is not freed.
    if (result != VK_SUCCESS) {
        while (made-- > 0) {
            Free(allocations[made]);
        }
        std::fill(allocations, allocations + allocationCount, nullptr);
    }
    return result;
}

// Expects m_mutex to be held. Returns on the first block that accepts the request; a refusal by
// the existing blocks leads on to creating one.
VkResult QmbBlockVector::AllocateOne(VkDeviceSize size, VkDeviceSize alignment,
                                     const QmbAllocationCreateInfo& createInfo, QmbSuballocationKind kind,
                                     QmbAllocation** allocation)
{
    const uint32_t flags = createInfo.Flags;
    const bool isUpperAddress = (flags & QMB_ALLOC_FROM_TOP) != 0;
    const bool isHostAccess = (flags & kHostAccessFlags) != 0;

    QmbHeapBudget budget;
    m_allocator->GetHeapBudgets(&budget, m_allocator->MemoryTypeToHeap(m_memoryTypeIndex), 1);
    // Usage may exceed the budget, and the unsigned subtraction would then wrap to a huge value,
    // so the result is held at 0.
    const VkDeviceSize freeMemory = budget.usage < budget.budget ? budget.budget - budget.usage : 0;

    const bool canFallbackToDedicated = !m_explicitBlockSize && (flags & QMB_ALLOC_NO_NEW_MEMORY) == 0;
    // The budget only blocks growth while a fallback is possible; with an explicit block size a
    // new block is tried even when the budget is used up.
    const bool canCreateNewBlock = (flags & QMB_ALLOC_NO_NEW_MEMORY) == 0 && m_blocks.size() < m_maxBlockCount &&
                                   (freeMemory >= size || !canFallbackToDedicated);
    const uint32_t strategy = flags & kQmbStrategyMask;

    if (isUpperAddress && (m_algorithm != kQmbAlgorithmLinear || m_maxBlockCount > 1)) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    // New blocks start at the preferred size or less, so a larger request could not fit one.
    if (size > m_preferredBlockSize) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }

    // Folds every failure into false, including a failed map or a missing allocation object, so
    // the search simply moves on to the next block.
    auto tryBlock = [&](QmbMemoryBlock* block) {
        return TryAllocateInBlock(block, size, alignment, flags, createInfo.UserData, kind, strategy, allocation) ==
               VK_SUCCESS;
    };

    // 1. Existing blocks.
    bool placed = false;
    // Only the newest block is tried; SortStep leaves linear vectors alone, so the last entry
    // stays the latest one created.
    if (m_algorithm == kQmbAlgorithmLinear) {
        placed = !m_blocks.empty() && tryBlock(m_blocks.back());
    } else if (strategy == QMB_ALLOC_STRATEGY_FIRST_FIT) {
        // The blocks with the most free space sit at the end.
        for (size_t i = m_blocks.size(); i-- > 0 && !placed;) {
            placed = tryBlock(m_blocks[i]);
        }
    } else if (m_allocator->IsMemoryTypeHostVisible(m_memoryTypeIndex)) {
        // Keep mappable and unmappable allocations apart, so fewer blocks stay mapped.
        for (int pass = 0; pass < 2 && !placed; ++pass) {
            for (size_t i = 0; i < m_blocks.size() && !placed; ++i) {
                const bool isMapped = m_blocks[i]->MappedData() != nullptr;
                // Pass 0 picks blocks whose mapped state matches the request's need for host
                // access, pass 1 the others. A host request thus tries mapped blocks first, and a
                // request without host access tries unmapped ones first.
                if ((isMapped == isHostAccess) == (pass == 0)) {
                    placed = tryBlock(m_blocks[i]);
                }
            }
        }
    } else {
        // Walks from the front, where SortStep gathers the fullest blocks, so emptier ones get a
        // chance to drain and be released.
        for (size_t i = 0; i < m_blocks.size() && !placed; ++i) {
            placed = tryBlock(m_blocks[i]);
        }
    }
    if (placed) {
        SortStep();
        return VK_SUCCESS;
    }

    // 2. A new block.
    if (canCreateNewBlock) {
        VkDeviceSize newBlockSize = m_preferredBlockSize;
        uint32_t newBlockSizeShift = 0;
        if (!m_explicitBlockSize) {
            // Light users of a memory type start with 1/8, 1/4, 1/2 of the preferred size.
            VkDeviceSize maxExistingBlockSize = 0;
            for (size_t i = m_blocks.size(); i-- > 0;) {
                maxExistingBlockSize = std::max(maxExistingBlockSize, m_blocks[i]->Metadata()->Size());
                // No halved size can exceed this block any more, so looking at the rest would
                // change nothing.
                if (maxExistingBlockSize >= m_preferredBlockSize) {
                    break;
                }
            }
            for (uint32_t i = 0; i < kMaxBlockSizeShift; ++i) {
                const VkDeviceSize smallerSize = newBlockSize / 2;
                // Halves only while the result is larger than every existing block and holds the
                // request twice. With a preferred size of 256 MiB, no blocks and a 50 MiB request,
                // 128 passes but 64 is below 100, so 128 MiB is used. Once a 128 MiB block exists,
                // the next one gets the full 256.
                if (smallerSize > maxExistingBlockSize && smallerSize >= size * 2) {
                    newBlockSize = smallerSize;
                    ++newBlockSizeShift;
                } else {
                    break;
                }
            }
        }

        size_t newBlockIndex = 0;
        // A size over the budget is refused without calling the driver. The retry loop treats that
        // like a failed allocation, so it also shrinks the block until it fits the budget.
        auto attempt = [&] {
            return newBlockSize <= freeMemory || !canFallbackToDedicated ? CreateBlock(newBlockSize, &newBlockIndex)
                                                                         : VK_ERROR_OUT_OF_DEVICE_MEMORY;
        };
        VkResult result = attempt();
        if (!m_explicitBlockSize) {
            // vkAllocateMemory failed: smaller blocks, never below the request.
            while (result < 0 && newBlockSizeShift < kMaxBlockSizeShift) {
                const VkDeviceSize smallerSize = newBlockSize / 2;
                if (smallerSize < size) {
                    break;
                }
                newBlockSize = smallerSize;
                ++newBlockSizeShift;
                result = attempt();
            }
        }

        if (result == VK_SUCCESS) {
            // The index must be used before SortStep, which may move the block.
            if (tryBlock(m_blocks[newBlockIndex])) {
                SortStep();
                return VK_SUCCESS;
            }
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
    }
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// The request only describes a place that was found; nothing is taken until CommitRequest. In the
// TLSF metadata its handle is the address of a free range, so the lock must be held across both
// steps.
VkResult QmbBlockVector::TryAllocateInBlock(QmbMemoryBlock* block, VkDeviceSize size, VkDeviceSize alignment,
                                            uint32_t flags, void* userData, QmbSuballocationKind kind,
                                            uint32_t strategy, QmbAllocation** allocation)
{
    QmbAllocationRequest request;
    if (block->Metadata()->CreateAllocationRequest(size, alignment, (flags & QMB_ALLOC_FROM_TOP) != 0, kind,
                                                   strategy, &request)) {
        return CommitRequest(request, block, alignment, flags, userData, kind, allocation);
    }
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

// The steps that can fail, mapping and taking an allocation object, come before the metadata's
// Alloc, so a failure leaves the range free.
VkResult QmbBlockVector::CommitRequest(const QmbAllocationRequest& request, QmbMemoryBlock* block,
                                       VkDeviceSize alignment, uint32_t flags, void* userData,
                                       QmbSuballocationKind kind, QmbAllocation** allocation)
{
    const bool mapped = (flags & QMB_ALLOC_PERSISTENT_MAP) != 0;
    const bool mappingAllowed = (flags & kHostAccessFlags) != 0;

    block->PostAlloc(m_allocator);
    // A persistent map holds one map reference on the block, which Free gives back when
    // IsPersistentMap is set.
    if (mapped) {
        const VkResult result = block->Map(m_allocator, 1, nullptr);
        if (result != VK_SUCCESS) {
            return result;
        }
    }

    QmbAllocation* newAllocation = m_allocator->AllocationObjects().Take(mappingAllowed);
    if (newAllocation == nullptr) {
        if (mapped) {
            block->Unmap(m_allocator, 1);
        }
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // The range's user data is the allocation object itself; the caller's userData is stored in
    // that object below.
    block->Metadata()->Alloc(request, kind, newAllocation);
    newAllocation->InitBlockAllocation(block, request.handle, alignment, request.size, m_memoryTypeIndex, kind,
                                       mapped);
    // The flag changes the meaning of userData from an opaque pointer to a null-terminated string.
    if ((flags & QMB_ALLOC_USER_DATA_IS_NAME) != 0) {
        newAllocation->SetName(m_allocator->AllocationCallbacks(), static_cast<const char*>(userData));
    } else {
        newAllocation->SetUserData(userData);
    }
    m_allocator->Budget().AddAllocation(m_allocator->MemoryTypeToHeap(m_memoryTypeIndex), request.size);
    *allocation = newAllocation;
    return VK_SUCCESS;
}

// Appends to m_blocks, so the lock must be held. Nothing is added to the list and newBlockIndex
// stays unwritten on failure.
VkResult QmbBlockVector::CreateBlock(VkDeviceSize blockSize, size_t* newBlockIndex)
{
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.pNext = m_extraAllocateNext;
    allocateInfo.allocationSize = blockSize;
    allocateInfo.memoryTypeIndex = m_memoryTypeIndex;

    // Any block may come to hold a buffer with a device address.
    VkMemoryAllocateFlagsInfo flagsInfo{};
    // These records are declared at function scope because the chain points at them until
    // AllocateDeviceMemory returns. Each goes in front: with all three in use the order is export,
    // priority, flags, then m_extraAllocateNext.
    flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    if (m_allocator->UseBufferDeviceAddress()) {
        flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        PushFront(allocateInfo, flagsInfo);
    }
    VkMemoryPriorityAllocateInfoEXT priorityInfo{};
    priorityInfo.sType = VK_STRUCTURE_TYPE_MEMORY_PRIORITY_ALLOCATE_INFO_EXT;
    if (m_allocator->UseMemoryPriority()) {
        priorityInfo.priority = m_priority;
        PushFront(allocateInfo, priorityInfo);
    }
    VkExportMemoryAllocateInfo exportInfo{};
    exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO;
    exportInfo.handleTypes = m_allocator->ExternalMemoryHandleTypes(m_memoryTypeIndex);
    if (exportInfo.handleTypes != 0) {
        PushFront(allocateInfo, exportInfo);
    }

    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult result = m_allocator->AllocateDeviceMemory(&allocateInfo, &memory);
    // Vulkan error codes are negative.
    if (result < 0) {
        return result;
    }

    QmbMemoryBlock* block = QmbNew<QmbMemoryBlock>(m_allocator->AllocationCallbacks());
    if (block == nullptr || !block->Init(m_allocator, m_memoryTypeIndex, memory, blockSize, m_nextBlockId++,
                                         m_algorithm, m_bufferImageGranularity)) {
        QmbDelete(m_allocator->AllocationCallbacks(), block);
        // No block in the list owns the memory yet, so it is handed back here directly.
        m_allocator->FreeDeviceMemory(m_memoryTypeIndex, blockSize, memory);
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    m_blocks.push_back(block);
    *newBlockIndex = m_blocks.size() - 1;
    return VK_SUCCESS;
}

// Scans the whole list and reads each block's metadata, so the caller must hold the lock.
bool QmbBlockVector::HasEmptyBlock() const
{
    for (const QmbMemoryBlock* block : m_blocks) {
        if (block->Metadata()->IsEmpty()) {
            return true;
        }
    }
    return false;
}

// Takes m_mutex itself, so it must not be called with the lock held.
void QmbBlockVector::Free(QmbAllocation* allocation)
{
    const uint32_t heapIndex = m_allocator->MemoryTypeToHeap(m_memoryTypeIndex);
    QmbHeapBudget budget;
    m_allocator->GetHeapBudgets(&budget, heapIndex, 1);
    const bool budgetExceeded = budget.usage >= budget.budget;

    QmbMemoryBlock* blockToDelete = nullptr;
    {
        QmbWriteLock lock(m_mutex, m_allocator->UseMutex());
        QmbMemoryBlock* block = allocation->Block();
        if (allocation->IsPersistentMap()) {
            block->Unmap(m_allocator, 1);
        }
        // Has to be asked before the range is freed; afterwards the block being emptied could
        // count as the earlier empty one.
        const bool hadEmptyBlockBeforeFree = HasEmptyBlock();
        block->Metadata()->Free(allocation->AllocHandle());
        block->PostFree(m_allocator);

        // At most one empty block stays, and none once the budget is exceeded.
        const bool canDeleteBlock = m_blocks.size() > m_minBlockCount;
        if (block->Metadata()->IsEmpty()) {
            // If block A is already empty and this free empties B, B goes and A stays. Over
            // budget, B goes even without an A. Neither happens when the list would fall below
            // m_minBlockCount.
            if ((hadEmptyBlockBeforeFree || budgetExceeded) && canDeleteBlock) {
                blockToDelete = block;
                for (size_t i = 0; i < m_blocks.size(); ++i) {
                    if (m_blocks[i] == block) {
                        m_blocks.remove(i);
                        break;
                    }
                }
            }
        } else if (hadEmptyBlockBeforeFree && canDeleteBlock && m_blocks.back()->Metadata()->IsEmpty()) {
            blockToDelete = m_blocks.back();
            m_blocks.pop_back();
        }
        SortStep();
    }

    // vkFreeMemory can be slow: outside the lock.
    if (blockToDelete != nullptr) {
        DeleteBlock(blockToDelete);
    }
    // The size is read from the allocation, so the object can be returned to its pool only after
    // this.
    m_allocator->Budget().RemoveAllocation(heapIndex, allocation->Size());
    m_allocator->AllocationObjects().Give(allocation);
}

// Performs at most one swap of neighbours per call, moving towards ascending free size without a
// full sort under the lock. Free sizes 10, 40, 30, 20 become 10, 30, 40, 20, then 10, 30, 20, 40,
// and are in order after the third call.
void QmbBlockVector::SortStep()
{
    if (!m_incrementalSort || m_algorithm == kQmbAlgorithmLinear) {
        return;
    }
    for (size_t i = 1; i < m_blocks.size(); ++i) {
        if (m_blocks[i - 1]->Metadata()->SumFreeSize() > m_blocks[i]->Metadata()->SumFreeSize()) {
            std::swap(m_blocks[i - 1], m_blocks[i]);
            return;
        }
    }
}

} // namespace vessra
