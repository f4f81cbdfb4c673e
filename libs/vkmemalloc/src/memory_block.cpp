/*
 * Wraps one VkDeviceMemory so that suballocations can share it, its mapping and its binds. Init
 * comes first and takes the device memory over, and Destroy gives it back before the object is
 * deleted. In between, one mutex guards the map count, the hysteresis state and the Vulkan calls
 * on this memory. The block stays mapped while map references or the hysteresis object's extra
 * mapping hold it.
 */
#include "memory_block.h"

#include "allocation.h"
#include "allocator.h"
#include "block_metadata_linear.h"
#include "block_metadata_tlsf.h"

#include <cassert>

namespace vessra {

QmbMemoryBlock::~QmbMemoryBlock()
{
    assert(m_memory == VK_NULL_HANDLE && "a memory block must be destroyed before it is deleted");
}

bool QmbMemoryBlock::Init(QmbAllocator* allocator, uint32_t memoryType, VkDeviceMemory memory, VkDeviceSize size,
                          uint32_t id, uint32_t algorithm, VkDeviceSize granularity)
{
    const VkAllocationCallbacks* callbacks = allocator->AllocationCallbacks();
    QmbBlockMetadata* metadata = nullptr;
    if (algorithm == kQmbAlgorithmLinear) {
        metadata = QmbNew<QmbBlockMetadata_Linear>(callbacks, callbacks, granularity);
    } else {
        // Every algorithm value other than kQmbAlgorithmLinear ends up here, not just
        // kQmbAlgorithmTlsf.
        metadata = QmbNew<QmbBlockMetadata_TLSF>(callbacks, callbacks, granularity);
    }
    if (metadata == nullptr) {
        // m_memory is still null here, so the caller keeps ownership of the device memory and the
        // destructor's assert holds for the unused block.
        return false;
    }
    m_metadata = QmbUniquePtr<QmbBlockMetadata>(metadata, QmbDeleter<QmbBlockMetadata>{callbacks});
    m_memoryTypeIndex = memoryType;
    m_id = id;
    m_memory = memory;
    m_metadata->Init(size);
    return true;
}

void QmbMemoryBlock::Destroy(QmbAllocator* allocator)
{
    if (m_metadata != nullptr && !m_metadata->IsEmpty()) {
        // Whatever is still suballocated is only logged; the device memory is released all the
        // same.
        m_metadata->LogAllAllocations();
    }
    // Read before the reset below, because the size is passed along when the memory is freed.
    const VkDeviceSize size = m_metadata != nullptr ? m_metadata->Size() : 0;
    allocator->FreeDeviceMemory(m_memoryTypeIndex, size, m_memory);
    m_memory = VK_NULL_HANDLE;
    m_metadata.reset();
}

VkResult QmbMemoryBlock::Map(QmbAllocator* allocator, uint32_t count, void** data)
{
    if (count == 0) {
        return VK_SUCCESS;
    }
    QmbMutexLock lock(m_mapAndBindMutex, allocator->UseMutex());
    // Taken before PostMap, which may switch the extra mapping on; the total has to describe the
    // state before this call.
    const uint32_t oldTotal = m_mapCount + m_hysteresis.ExtraMapping();
    m_hysteresis.PostMap();
    // A failed vkMapMemory may have left the extra mapping set without a mapping behind it.
    if (oldTotal != 0 && m_mappedData.load() != nullptr) {
        m_mapCount += count;
        if (data != nullptr) {
            *data = m_mappedData.load();
        }
        return VK_SUCCESS;
    }
    void* mapped = nullptr;
    const VkResult result =
        allocator->Functions().vkMapMemory(allocator->Device(), m_memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    if (result == VK_SUCCESS) {
        m_mappedData = mapped;
        // Assigning is enough: m_mapCount is above 0 only while m_mappedData is set, so it was 0
        // on this path.
        m_mapCount = count;
        if (data != nullptr) {
            *data = mapped;
        }
    }
    return result;
}

void QmbMemoryBlock::Unmap(QmbAllocator* allocator, uint32_t count)
{
    if (count == 0) {
        return;
    }
    QmbMutexLock lock(m_mapAndBindMutex, allocator->UseMutex());
    if (m_mapCount < count) {
        // A count larger than the references held is ignored whole, so the unsigned m_mapCount
        // cannot wrap.
        return;
    }
    m_mapCount -= count;
    // With m_mapCount 2 and no extra mapping, Unmap(2) reaches 0 and unmaps; with an extra mapping
    // of 1 the total stays 1 and the pointer remains valid.
    if (m_mapCount + m_hysteresis.ExtraMapping() == 0) {
        m_mappedData = nullptr;
        allocator->Functions().vkUnmapMemory(allocator->Device(), m_memory);
    }
    m_hysteresis.PostUnmap();
}

void QmbMemoryBlock::PostAlloc(QmbAllocator* allocator)
{
    QmbMutexLock lock(m_mapAndBindMutex, allocator->UseMutex());
    m_hysteresis.PostAlloc();
}

void QmbMemoryBlock::PostFree(QmbAllocator* allocator)
{
    QmbMutexLock lock(m_mapAndBindMutex, allocator->UseMutex());
    // Unmaps only when the hysteresis asks for it and no map reference is left, so a pointer
    // handed out by Map outlives other allocations being freed.
    if (m_hysteresis.PostFree() && m_mapCount == 0 && m_mappedData.load() != nullptr) {
        m_mappedData = nullptr;
        allocator->Functions().vkUnmapMemory(allocator->Device(), m_memory);
    }
}

VkResult QmbMemoryBlock::BindBufferMemory(QmbAllocator* allocator, const QmbAllocation* allocation, VkBuffer buffer)
{
    assert(allocation->Type() == QmbAllocation::AllocationType::Block && allocation->Block() == this);
    // Shares the mutex with Map and Unmap so that binding never overlaps them on the same
    // VkDeviceMemory.
    QmbMutexLock lock(m_mapAndBindMutex, allocator->UseMutex());
    return allocator->Functions().vkBindBufferMemory(allocator->Device(), buffer, m_memory, allocation->Offset());
}

VkResult QmbMemoryBlock::BindImageMemory(QmbAllocator* allocator, const QmbAllocation* allocation, VkImage image)
{
    assert(allocation->Type() == QmbAllocation::AllocationType::Block && allocation->Block() == this);
    QmbMutexLock lock(m_mapAndBindMutex, allocator->UseMutex());
    return allocator->Functions().vkBindImageMemory(allocator->Device(), image, m_memory, allocation->Offset());
}

} // namespace vessra
