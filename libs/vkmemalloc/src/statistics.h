#pragma once
// Counters the block metadata fill for one or more memory blocks.

#include <cstdint>

namespace vessra {

struct QmbStatistics {
    uint32_t blockCount = 0;
    uint32_t allocationCount = 0;
    uint64_t blockBytes = 0;
    uint64_t allocationBytes = 0;
};

struct QmbDetailedStatistics {
    QmbStatistics statistics;
    uint32_t unusedRangeCount = 0;
    uint64_t allocationSizeMin = UINT64_MAX;
    uint64_t allocationSizeMax = 0;
    uint64_t unusedRangeSizeMin = UINT64_MAX;
    uint64_t unusedRangeSizeMax = 0;

    void AddAllocation(uint64_t size);
    void AddUnusedRange(uint64_t size);
};

} // namespace vessra
