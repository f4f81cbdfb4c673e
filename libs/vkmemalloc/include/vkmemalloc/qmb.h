#pragma once
// Vulkan device-memory allocator: places buffers and images in device memory, sub-allocated from
// large blocks or in dedicated allocations. Every function reports failures only through VkResult.

#include <vulkan/vulkan.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QmbAllocator_T* QmbAllocator;
typedef struct QmbAllocation_T* QmbAllocation;
typedef struct QmbPool_T* QmbPool;

// Allocator flags (QmbAllocatorCreateInfo::Flags).
enum {
    QMB_ALLOCATOR_NO_LOCKING = 0x1,
    QMB_ALLOCATOR_KHR_DEDICATED_ALLOCATION = 0x2,
    QMB_ALLOCATOR_KHR_BIND_MEMORY2 = 0x4,
    QMB_ALLOCATOR_MEMORY_BUDGET = 0x8,
    QMB_ALLOCATOR_DEVICE_COHERENT_MEMORY = 0x10,
    QMB_ALLOCATOR_BUFFER_DEVICE_ADDRESS = 0x20,
    QMB_ALLOCATOR_MEMORY_PRIORITY = 0x40,
};

// Allocation flags (QmbAllocationCreateInfo::Flags).
enum {
    QMB_ALLOC_DEDICATED = 0x1,
    QMB_ALLOC_NO_NEW_MEMORY = 0x2,
    QMB_ALLOC_PERSISTENT_MAP = 0x4,
    QMB_ALLOC_USER_DATA_IS_NAME = 0x20,
    QMB_ALLOC_FROM_TOP = 0x40,
    QMB_ALLOC_NO_BIND = 0x80,
    QMB_ALLOC_WITHIN_BUDGET = 0x100,
    QMB_ALLOC_ALIASABLE = 0x200,
    QMB_ALLOC_HOST_SEQUENTIAL_WRITE = 0x400,
    QMB_ALLOC_HOST_RANDOM_ACCESS = 0x800,
    QMB_ALLOC_HOST_ACCESS_OR_TRANSFER = 0x1000,
    QMB_ALLOC_STRATEGY_BEST_FIT = 0x10000,
    QMB_ALLOC_STRATEGY_FIRST_FIT = 0x20000,
    QMB_ALLOC_STRATEGY_LOWEST_OFFSET = 0x40000,
};

// Memory usages (QmbAllocationCreateInfo::Usage).
enum {
    QMB_USAGE_UNSPECIFIED = 0,
    QMB_USAGE_DEVICE_ONLY = 1,
    QMB_USAGE_HOST_ONLY = 2,
    QMB_USAGE_HOST_TO_DEVICE = 3,
    QMB_USAGE_DEVICE_TO_HOST = 4,
    QMB_USAGE_HOST_COPY = 5,
    QMB_USAGE_LAZY = 6,
    QMB_USAGE_AUTO = 7,
    QMB_USAGE_AUTO_DEVICE = 8,
    QMB_USAGE_AUTO_HOST = 9,
};

// Called after a successful vkAllocateMemory and just before vkFreeMemory.
typedef void(VKAPI_PTR* PFN_qmbDeviceMemoryFunction)(QmbAllocator allocator, uint32_t memoryType,
                                                      VkDeviceMemory memory, VkDeviceSize size,
                                                      void* userData);

typedef struct QmbDeviceMemoryCallbacks {
    PFN_qmbDeviceMemoryFunction Allocate; // may be null
    PFN_qmbDeviceMemoryFunction Free;     // may be null
    void* UserData;
} QmbDeviceMemoryCallbacks;

// Entry points the allocator calls. Non-null entries replace the ones it finds itself; the last
// five are the core 1.1 functions or their KHR variants.
typedef struct QmbVulkanFunctions {
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr vkGetDeviceProcAddr;
    PFN_vkGetPhysicalDeviceProperties vkGetPhysicalDeviceProperties;
    PFN_vkGetPhysicalDeviceMemoryProperties vkGetPhysicalDeviceMemoryProperties;
    PFN_vkAllocateMemory vkAllocateMemory;
    PFN_vkFreeMemory vkFreeMemory;
    PFN_vkMapMemory vkMapMemory;
    PFN_vkUnmapMemory vkUnmapMemory;
    PFN_vkFlushMappedMemoryRanges vkFlushMappedMemoryRanges;
    PFN_vkInvalidateMappedMemoryRanges vkInvalidateMappedMemoryRanges;
    PFN_vkBindBufferMemory vkBindBufferMemory;
    PFN_vkBindImageMemory vkBindImageMemory;
    PFN_vkGetBufferMemoryRequirements vkGetBufferMemoryRequirements;
    PFN_vkGetImageMemoryRequirements vkGetImageMemoryRequirements;
    PFN_vkCreateBuffer vkCreateBuffer;
    PFN_vkDestroyBuffer vkDestroyBuffer;
    PFN_vkCreateImage vkCreateImage;
    PFN_vkDestroyImage vkDestroyImage;
    PFN_vkCmdCopyBuffer vkCmdCopyBuffer;
    PFN_vkGetBufferMemoryRequirements2KHR vkGetBufferMemoryRequirements2;
    PFN_vkGetImageMemoryRequirements2KHR vkGetImageMemoryRequirements2;
    PFN_vkBindBufferMemory2KHR vkBindBufferMemory2;
    PFN_vkBindImageMemory2KHR vkBindImageMemory2;
    PFN_vkGetPhysicalDeviceMemoryProperties2KHR vkGetPhysicalDeviceMemoryProperties2;
} QmbVulkanFunctions;

typedef struct QmbAllocatorCreateInfo {
    uint32_t Flags;
    VkPhysicalDevice PhysicalDevice;
    VkDevice Device;
    VkDeviceSize PreferredLargeHeapBlockSize;          // 0: 256 MiB
    const VkAllocationCallbacks* AllocationCallbacks;  // may be null
    const QmbDeviceMemoryCallbacks* DeviceMemoryCallbacks; // may be null
    const VkDeviceSize* HeapSizeLimit;                 // one per heap, VK_WHOLE_SIZE = no limit; may be null
    const QmbVulkanFunctions* VulkanFunctions;         // may be null
    VkInstance Instance;
    uint32_t VulkanApiVersion;                          // 0: 1.0
    const VkExternalMemoryHandleTypeFlags* TypeExternalMemoryHandleTypes; // one per type; may be null
} QmbAllocatorCreateInfo;

typedef struct QmbAllocationCreateInfo {
    uint32_t Flags;
    uint32_t Usage;
    VkMemoryPropertyFlags RequiredFlags;
    VkMemoryPropertyFlags PreferredFlags;
    uint32_t MemoryTypeBits; // 0: all types
    QmbPool Pool;            // custom pools are not supported: must be null
    void* UserData;          // the name when QMB_ALLOC_USER_DATA_IS_NAME is set
    float Priority;          // 0..1, with QMB_ALLOCATOR_MEMORY_PRIORITY
} QmbAllocationCreateInfo;

typedef struct QmbAllocationInfo {
    uint32_t MemoryType;
    VkDeviceMemory DeviceMemory;
    VkDeviceSize Offset; // from the start of DeviceMemory
    VkDeviceSize Size;
    void* MappedData;    // null unless mapped
    void* UserData;
    const char* Name;    // null when unnamed
} QmbAllocationInfo;

// Always VK_SUCCESS unless the allocator's own host memory cannot be allocated.
VkResult qmbCreateAllocator(const QmbAllocatorCreateInfo* createInfo, QmbAllocator* allocator);
// Null is ignored. Every allocation must be destroyed first.
void qmbDestroyAllocator(QmbAllocator allocator);

// On failure both outputs are null and nothing stays allocated. allocationInfo may be null.
VkResult qmbCreateBuffer(QmbAllocator allocator, const VkBufferCreateInfo* bufferInfo,
                         const QmbAllocationCreateInfo* allocInfo, VkBuffer* buffer,
                         QmbAllocation* allocation, QmbAllocationInfo* allocationInfo);
// As qmbCreateBuffer; minAlignment (a power of two) raises the memory requirement's alignment.
VkResult qmbCreateBufferWithAlignment(QmbAllocator allocator, const VkBufferCreateInfo* bufferInfo,
                                      const QmbAllocationCreateInfo* allocInfo,
                                      VkDeviceSize minAlignment, VkBuffer* buffer,
                                      QmbAllocation* allocation, QmbAllocationInfo* allocationInfo);
VkResult qmbCreateImage(QmbAllocator allocator, const VkImageCreateInfo* imageInfo,
                        const QmbAllocationCreateInfo* allocInfo, VkImage* image,
                        QmbAllocation* allocation, QmbAllocationInfo* allocationInfo);
// Either handle may be null.
void qmbDestroyBuffer(QmbAllocator allocator, VkBuffer buffer, QmbAllocation allocation);
void qmbDestroyImage(QmbAllocator allocator, VkImage image, QmbAllocation allocation);

// Reference counted: every successful map needs one unmap.
VkResult qmbMapMemory(QmbAllocator allocator, QmbAllocation allocation, void** data);
void qmbUnmapMemory(QmbAllocator allocator, QmbAllocation allocation);
// Makes host writes to [offset, offset + size) of a mapped allocation visible to the device; size
// may be VK_WHOLE_SIZE. Host-coherent memory needs nothing and gets no Vulkan call.
VkResult qmbFlushAllocation(QmbAllocator allocator, QmbAllocation allocation, VkDeviceSize offset, VkDeviceSize size);
// The name is copied; null clears it.
void qmbSetAllocationName(QmbAllocator allocator, QmbAllocation allocation, const char* name);

#ifdef __cplusplus
}
#endif
