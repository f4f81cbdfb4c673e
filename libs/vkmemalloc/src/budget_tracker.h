/*
 * Holds per-heap totals as independent atomics, so they can be updated without a lock but do not
 * form one consistent snapshot. The last fetched figures are plain integers and need budgetMutex
 * when threads share them.
 */
#pragma once
// Per-heap counters of device memory and allocations, and the last budget fetched from Vulkan.

#include "qmb_mutex.h"

#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdint>

namespace vessra {

struct QmbHeapBudget {
    uint32_t blockCount = 0;
    uint32_t allocationCount = 0;
    uint64_t blockBytes = 0;
    uint64_t allocationBytes = 0;
    uint64_t usage = 0;
    uint64_t budget = 0;
};

struct QmbBudgetTracker {
    void AddAllocation(uint32_t heapIndex, uint64_t size);
    // Needs the heap and size given to AddAllocation; a larger size would wrap the unsigned total.
    void RemoveAllocation(uint32_t heapIndex, uint64_t size);

    std::atomic<uint32_t> blockCount[VK_MAX_MEMORY_HEAPS] = {};
    std::atomic<uint32_t> allocationCount[VK_MAX_MEMORY_HEAPS] = {};
    std::atomic<uint64_t> blockBytes[VK_MAX_MEMORY_HEAPS] = {};
    std::atomic<uint64_t> allocationBytes[VK_MAX_MEMORY_HEAPS] = {};

    // Counts removals too: ten adds and ten removals give 20.
    std::atomic<uint32_t> operationsSinceBudgetFetch{0};
    QmbRwMutex budgetMutex;
    uint64_t vulkanUsage[VK_MAX_MEMORY_HEAPS] = {};
    uint64_t vulkanBudget[VK_MAX_MEMORY_HEAPS] = {};
    uint64_t blockBytesAtBudgetFetch[VK_MAX_MEMORY_HEAPS] = {};
};

} // namespace vessra
