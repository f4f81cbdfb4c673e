/*
 * Maintains a doubly linked list through pointers kept in the allocations themselves, so adding
 * and removing need no search. Each operation holds the mutex for its whole run, keeping both ends
 * and the count in step.
 */
#include "dedicated_allocation_list.h"

#include "allocation.h"

namespace vessra {

void QmbDedicatedAllocationList::Register(QmbAllocation* allocation)
{
    QmbWriteLock lock(m_mutex, kUseMutex);
    allocation->SetPrevDedicated(m_last);
    allocation->SetNextDedicated(nullptr);
    if (m_last != nullptr) {
        m_last->SetNextDedicated(allocation);
    } else {
        m_first = allocation;
    }
    m_last = allocation;
    ++m_count;
}

void QmbDedicatedAllocationList::Remove(QmbAllocation* allocation)
{
    QmbWriteLock lock(m_mutex, kUseMutex);
    // A null neighbour marks an end of the list; for a sole entry both are null, so m_first and
    // m_last become null.
    QmbAllocation* prev = allocation->PrevDedicated();
    QmbAllocation* next = allocation->NextDedicated();
    if (prev != nullptr) {
        prev->SetNextDedicated(next);
    } else {
        m_first = next;
    }
    if (next != nullptr) {
        next->SetPrevDedicated(prev);
    } else {
        m_last = prev;
    }
    allocation->SetPrevDedicated(nullptr);
    allocation->SetNextDedicated(nullptr);
    --m_count;
}

size_t QmbDedicatedAllocationList::Count()
{
    QmbReadLock lock(m_mutex, kUseMutex);
    return m_count;
}

} // namespace vessra
