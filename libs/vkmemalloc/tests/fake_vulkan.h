#pragma once
// A fake Vulkan driver behind a QmbVulkanFunctions table: configurable memory types and heaps,
// allocations that fail on demand, and call counters.

#include <vkmemalloc/qmb.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace vessra::test {

struct FakeAllocateCall {
    VkDeviceSize size;
    uint32_t memoryType;
    bool succeeded;
    bool deviceAddressFlag;  // a VkMemoryAllocateFlagsInfo with DEVICE_ADDRESS was chained
    bool dedicatedInfo;      // a VkMemoryDedicatedAllocateInfo was chained
};

class FakeVulkan {
public:
    static constexpr VkDeviceSize kMiB = 1024 * 1024;
    static constexpr VkDeviceSize kGiB = 1024 * kMiB;

    FakeVulkan();
    ~FakeVulkan();
    FakeVulkan(const FakeVulkan&) = delete;
    FakeVulkan& operator=(const FakeVulkan&) = delete;

    // Replaces the memory layout: one entry per type, each naming its heap.
    void SetMemory(const std::vector<VkDeviceSize>& heapSizes,
                   const std::vector<std::pair<VkMemoryPropertyFlags, uint32_t>>& types);
    QmbVulkanFunctions Functions() const;

    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceMemoryProperties memory{};
    // What vkGetPhysicalDeviceMemoryProperties2 reports for the memory-budget extension.
    VkDeviceSize heapUsage[VK_MAX_MEMORY_HEAPS] = {};
    VkDeviceSize heapBudget[VK_MAX_MEMORY_HEAPS] = {};
    // Returns true to make that vkAllocateMemory fail.
    std::function<bool(VkDeviceSize size, uint32_t memoryType)> failAllocation;
    bool failMap = false;
    // Reported by the requirement queries.
    VkDeviceSize requirementAlignment = 256;
    uint32_t requirementTypeBits = UINT32_MAX;
    bool requiresDedicated = false;
    bool prefersDedicated = false;

    std::mutex callsMutex;
    std::vector<FakeAllocateCall> allocateCalls;
    std::vector<VkMappedMemoryRange> flushedRanges; // one entry per range of every vkFlushMappedMemoryRanges
    std::atomic<int> flushCount{0};
    std::atomic<int> freeCount{0};
    std::atomic<int> mapCount{0};
    std::atomic<int> unmapCount{0};
    std::atomic<int> bindCount{0};
    std::atomic<int> requirements1Count{0};
    std::atomic<int> requirements2Count{0};
    std::atomic<int> liveMemory{0};
    std::atomic<int> liveBuffers{0};
    std::atomic<int> liveImages{0};

    std::vector<VkDeviceSize> SuccessfulSizes();
    std::vector<VkDeviceSize> AttemptedSizes();
    void ClearCalls();

    static FakeVulkan* Current();
};

} // namespace vessra::test
