/*
 * Updates a heap's counters in three separate atomic steps, so a concurrent reader can see the
 * bytes change before the count.
 */
#include "budget_tracker.h"

namespace vessra {

void QmbBudgetTracker::AddAllocation(uint32_t heapIndex, uint64_t size)
{
    allocationBytes[heapIndex] += size;
    ++allocationCount[heapIndex];
    ++operationsSinceBudgetFetch;
}

void QmbBudgetTracker::RemoveAllocation(uint32_t heapIndex, uint64_t size)
{
    allocationBytes[heapIndex] -= size;
    --allocationCount[heapIndex];
    ++operationsSinceBudgetFetch;
}

} // namespace vessra
