/*
 * Accumulates sizes one at a time into counts and running minimum and maximum values.
 */
#include "statistics.h"

#include <algorithm>

namespace vessra {

void QmbDetailedStatistics::AddAllocation(uint64_t size)
{
    ++statistics.allocationCount;
    statistics.allocationBytes += size;
    allocationSizeMin = std::min(allocationSizeMin, size);
    allocationSizeMax = std::max(allocationSizeMax, size);
}

void QmbDetailedStatistics::AddUnusedRange(uint64_t size)
{
    // Unlike allocations, unused ranges add to no byte total here.
    ++unusedRangeCount;
    unusedRangeSizeMin = std::min(unusedRangeSizeMin, size);
    unusedRangeSizeMax = std::max(unusedRangeSizeMax, size);
}

} // namespace vessra
