#pragma once
// The allocator object behind a QmbAllocator handle: memory-type choice, the allocation loop over
// memory types, device-memory accounting and the heap budget.

#include "allocation.h"
#include "allocation_object_pool.h"
#include "budget_tracker.h"
#include "dedicated_allocation_list.h"
#include "host_memory.h"
#include "suballocation_kind.h"

#include <vkmemalloc/qmb.h>

#include <atomic>
#include <cstdint>

namespace vessra {

class QmbBlockVector;

// Where an allocation lies: its size, its offset in its device memory and that memory's size
// (a dedicated allocation is its whole memory).
struct QmbFlushPlacement {
    bool dedicated;
    VkDeviceSize allocationSize;
    VkDeviceSize allocationOffset;
    VkDeviceSize memorySize;
};

// The flush range of [offset, offset + size) (size may be VK_WHOLE_SIZE) of an allocation, in its
// device memory, widened to whole atoms and kept inside the memory. size must not be 0 and offset
// must lie inside the allocation.
void QmbComputeFlushRange(const QmbFlushPlacement& placement, VkDeviceSize atomSize, VkDeviceSize offset,
                          VkDeviceSize size, VkDeviceSize* outOffset, VkDeviceSize* outSize);

// Block sizes and thresholds of the allocator.
inline constexpr VkDeviceSize kQmbDefaultLargeHeapBlockSize = 256ull * 1024 * 1024;
inline constexpr VkDeviceSize kQmbSmallHeapMaxSize = 1024ull * 1024 * 1024; // heaps up to 1 GiB get size / 8
inline constexpr VkDeviceSize kQmbSmallHeapBlockDivisor = 8;
inline constexpr VkDeviceSize kQmbBlockSizeAlignment = 32;
inline constexpr uint32_t kQmbBudgetRefreshOperations = 30; // fetch the Vulkan budget at most this often
inline constexpr uint32_t kQmbBudgetPercent = 80;           // budget when Vulkan gives none
inline constexpr uint32_t kQmbResourceUsageNotGiven = UINT32_MAX;
inline constexpr uint32_t kQmbStrategyMask = 0x70000;
inline constexpr uint32_t kQmbApiVersion10 = VK_MAKE_VERSION(1, 0, 0);
inline constexpr uint32_t kQmbApiVersion11 = VK_MAKE_VERSION(1, 1, 0);

// Three quarters of maxMemoryAllocationCount, computed without 32-bit overflow: above this many
// live device-memory objects large requests go to blocks instead of dedicated memory.
uint64_t QmbDedicatedAllocationCountLimit(uint32_t maxMemoryAllocationCount);

class QmbAllocator {
public:
    explicit QmbAllocator(const QmbAllocatorCreateInfo& createInfo);
    ~QmbAllocator();
    QmbAllocator(const QmbAllocator&) = delete;
    QmbAllocator& operator=(const QmbAllocator&) = delete;

    // The construction steps that need host memory or Vulkan; a failure must destroy the object.
    VkResult Init(const QmbAllocatorCreateInfo& createInfo);

    ::QmbAllocator Handle() { return reinterpret_cast<::QmbAllocator>(this); }
    static QmbAllocator* FromHandle(::QmbAllocator handle) { return reinterpret_cast<QmbAllocator*>(handle); }

    bool UseMutex() const { return m_useMutex; }
    const VkAllocationCallbacks* AllocationCallbacks() const
    {
        return m_allocationCallbacksSpecified ? &m_allocationCallbacks : nullptr;
    }
    VkDevice Device() const { return m_device; }
    const QmbVulkanFunctions& Functions() const { return m_functions; }
    uint32_t VulkanApiVersion() const { return m_vulkanApiVersion; }
    bool UseDedicatedAllocationPath() const
    {
        return m_useKhrDedicatedAllocation || m_vulkanApiVersion >= kQmbApiVersion11;
    }
    bool UseBufferDeviceAddress() const { return m_useBufferDeviceAddress; }
    bool UseMemoryPriority() const { return m_useMemoryPriority; }
    bool UseMemoryBudget() const { return m_useMemoryBudget; }

    const VkPhysicalDeviceProperties& PhysicalDeviceProperties() const { return m_physicalDeviceProperties; }
    const VkPhysicalDeviceMemoryProperties& MemoryProperties() const { return m_memoryProperties; }
    uint32_t MemoryTypeCount() const { return m_memoryProperties.memoryTypeCount; }
    uint32_t MemoryHeapCount() const { return m_memoryProperties.memoryHeapCount; }
    uint32_t MemoryTypeToHeap(uint32_t type) const { return m_memoryProperties.memoryTypes[type].heapIndex; }
    VkMemoryPropertyFlags MemoryTypeFlags(uint32_t type) const
    {
        return m_memoryProperties.memoryTypes[type].propertyFlags;
    }
    bool IsMemoryTypeHostVisible(uint32_t type) const
    {
        return (MemoryTypeFlags(type) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0;
    }
    bool IsMemoryTypeNonCoherent(uint32_t type) const
    {
        return (MemoryTypeFlags(type) & (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) ==
               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }
    VkDeviceSize PreferredBlockSize(uint32_t type) const;
    VkExternalMemoryHandleTypeFlags ExternalMemoryHandleTypes(uint32_t type) const
    {
        return m_typeExternalMemoryHandleTypes[type];
    }
    uint32_t GlobalMemoryTypeBits() const { return m_globalMemoryTypeBits; }
    uint32_t DeviceMemoryCount() const { return m_deviceMemoryCount.load(); }

    QmbAllocationObjectPool& AllocationObjects() { return m_allocationObjects; }
    QmbBudgetTracker& Budget() { return m_budget; }
    QmbBlockVector* BlockVector(uint32_t type) { return m_blockVectors[type].get(); }
    QmbDedicatedAllocationList& DedicatedList(uint32_t type) { return m_dedicatedAllocations[type]; }

    VkResult AllocateMemory(const VkMemoryRequirements& requirements, bool requiresDedicated,
                            bool prefersDedicated, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                            uint32_t resourceUsage, const QmbAllocationCreateInfo& createInfo,
                            QmbSuballocationKind kind, size_t allocationCount, QmbAllocation** allocations);
    void FreeAllocations(size_t allocationCount, QmbAllocation* const* allocations);
    VkResult FindMemoryTypeIndex(uint32_t typeBits, const QmbAllocationCreateInfo& createInfo,
                                 uint32_t resourceUsage, uint32_t* typeIndex) const;

    VkResult AllocateDeviceMemory(const VkMemoryAllocateInfo* allocateInfo, VkDeviceMemory* memory);
    void FreeDeviceMemory(uint32_t memoryType, VkDeviceSize size, VkDeviceMemory memory);

    void GetHeapBudgets(QmbHeapBudget* budgets, uint32_t firstHeap, uint32_t heapCount);
    void UpdateVulkanBudget();

    VkResult BindBuffer(QmbAllocation* allocation, VkBuffer buffer);
    VkResult BindImage(QmbAllocation* allocation, VkImage image);
    void FillAllocationInfo(const QmbAllocation* allocation, QmbAllocationInfo* info) const;

    VkResult Map(QmbAllocation* allocation, void** data);
    void Unmap(QmbAllocation* allocation);
    // The atom-aligned device-memory range to flush for [offset, offset + size) of the allocation;
    // false when nothing needs flushing (size 0, memory not host-visible or already coherent, or
    // an offset past the allocation).
    bool GetFlushRange(const QmbAllocation* allocation, VkDeviceSize offset, VkDeviceSize size,
                       VkMappedMemoryRange* out) const;

    VkResult AllocateInMemoryType(VkDeviceSize size, VkDeviceSize alignment, bool dedicatedPreferred,
                                  VkBuffer dedicatedBuffer, VkImage dedicatedImage, uint32_t resourceUsage,
                                  const QmbAllocationCreateInfo& createInfo, uint32_t memoryType,
                                  QmbSuballocationKind kind, QmbDedicatedAllocationList& dedicatedList,
                                  QmbBlockVector& blockVector, size_t allocationCount,
                                  QmbAllocation** allocations);
    VkResult AllocateDedicated(VkDeviceSize size, QmbSuballocationKind kind, QmbDedicatedAllocationList& list,
                               uint32_t memoryType, bool map, bool userDataIsName, bool mappingAllowed,
                               bool aliasable, void* userData, float priority, VkBuffer dedicatedBuffer,
                               VkImage dedicatedImage, uint32_t resourceUsage, size_t allocationCount,
                               QmbAllocation** allocations, const void* extraNext);
    VkResult AllocateDedicatedPage(VkDeviceSize size, QmbSuballocationKind kind, uint32_t memoryType,
                                   const VkMemoryAllocateInfo& allocateInfo, bool map, bool userDataIsName,
                                   bool mappingAllowed, void* userData, QmbAllocation** allocation);
    void FreeDedicated(QmbAllocation* allocation);

private:
    void ImportVulkanFunctions(const QmbVulkanFunctions* functions);
    VkResult CalcMemoryTypeParams(const QmbAllocationCreateInfo& createInfo, uint32_t resourceUsage,
                                  VkMemoryPropertyFlags& required, VkMemoryPropertyFlags& preferred,
                                  VkMemoryPropertyFlags& notPreferred) const;

    bool m_useMutex;
    uint32_t m_vulkanApiVersion;
    bool m_useKhrDedicatedAllocation;
    bool m_useKhrBindMemory2;
    bool m_useMemoryBudget;
    bool m_useDeviceCoherentMemory;
    bool m_useBufferDeviceAddress;
    bool m_useMemoryPriority;
    bool m_allocationCallbacksSpecified;
    VkAllocationCallbacks m_allocationCallbacks{};
    VkDevice m_device;
    VkInstance m_instance;
    QmbDeviceMemoryCallbacks m_deviceMemoryCallbacks{};
    QmbAllocationObjectPool m_allocationObjects;
    uint32_t m_heapSizeLimitMask = 0;
    VkPhysicalDeviceProperties m_physicalDeviceProperties{};
    VkPhysicalDeviceMemoryProperties m_memoryProperties{};
    QmbUniquePtr<QmbBlockVector> m_blockVectors[VK_MAX_MEMORY_TYPES];
    QmbDedicatedAllocationList m_dedicatedAllocations[VK_MAX_MEMORY_TYPES];
    QmbBudgetTracker m_budget;
    std::atomic<uint32_t> m_deviceMemoryCount{0};
    VkDeviceSize m_preferredLargeHeapBlockSize = kQmbDefaultLargeHeapBlockSize;
    VkPhysicalDevice m_physicalDevice;
    uint32_t m_typeExternalMemoryHandleTypes[VK_MAX_MEMORY_TYPES] = {};
    QmbVulkanFunctions m_functions{};
    uint32_t m_globalMemoryTypeBits = UINT32_MAX;
};

} // namespace vessra
