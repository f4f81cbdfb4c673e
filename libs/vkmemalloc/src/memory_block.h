#pragma once
// One VkDeviceMemory of a block vector, with its metadata and reference-counted mapping.

#include "block_metadata.h"
#include "host_memory.h"
#include "map_hysteresis.h"
#include "qmb_mutex.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

namespace vessra {

class QmbAllocator;
class QmbAllocation;

inline constexpr uint32_t kQmbAlgorithmTlsf = 0;
inline constexpr uint32_t kQmbAlgorithmLinear = 4;

class QmbMemoryBlock {
public:
    QmbMemoryBlock() = default;
    ~QmbMemoryBlock();
    QmbMemoryBlock(const QmbMemoryBlock&) = delete;
    QmbMemoryBlock& operator=(const QmbMemoryBlock&) = delete;

    // False when host memory for the metadata runs out.
    bool Init(QmbAllocator* allocator, uint32_t memoryType, VkDeviceMemory memory, VkDeviceSize size, uint32_t id,
              uint32_t algorithm, VkDeviceSize granularity);
    // Frees the device memory; the block must then be deleted.
    void Destroy(QmbAllocator* allocator);

    QmbBlockMetadata* Metadata() const { return m_metadata.get(); }
    uint32_t MemoryTypeIndex() const { return m_memoryTypeIndex; }
    uint32_t Id() const { return m_id; }
    VkDeviceMemory Memory() const { return m_memory; }
    void* MappedData() const { return m_mappedData.load(); }
    uint32_t MapCount() const { return m_mapCount; }
    const QmbMapHysteresis& Hysteresis() const { return m_hysteresis; }

    // count 0 succeeds without mapping. data may be null.
    VkResult Map(QmbAllocator* allocator, uint32_t count, void** data);
    void Unmap(QmbAllocator* allocator, uint32_t count);
    void PostAlloc(QmbAllocator* allocator);
    void PostFree(QmbAllocator* allocator);

    VkResult BindBufferMemory(QmbAllocator* allocator, const QmbAllocation* allocation, VkBuffer buffer);
    VkResult BindImageMemory(QmbAllocator* allocator, const QmbAllocation* allocation, VkImage image);

private:
    QmbUniquePtr<QmbBlockMetadata> m_metadata;
    uint32_t m_memoryTypeIndex = UINT32_MAX;
    uint32_t m_id = 0;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    QmbMutex m_mapAndBindMutex;
    QmbMapHysteresis m_hysteresis;
    uint32_t m_mapCount = 0;
    std::atomic<void*> m_mappedData{nullptr};
};

} // namespace vessra
