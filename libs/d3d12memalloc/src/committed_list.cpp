/*
 * Keeps allocations in a doubly linked list whose links live in the allocations themselves, so
 * adding and removing need no memory and no search. Both run under the write lock when locking is
 * enabled.
 */
#include "committed_list.h"

#include <cassert>

namespace D3D12Qa {

void CommittedList::Register(Allocation* allocation)
{
    vessra::QmbWriteLock lock(m_mutex, m_useLocks);
    allocation->m_committed.list = this;
    allocation->m_committed.prev = m_last;
    allocation->m_committed.next = nullptr;
    (m_last != nullptr ? m_last->m_committed.next : m_first) = allocation;
    m_last = allocation;
    ++m_count;
}

void CommittedList::Unregister(Allocation* allocation)
{
    vessra::QmbWriteLock lock(m_mutex, m_useLocks);
    assert(allocation->m_committed.list == this && m_count > 0);
    // A null neighbour marks an end of the list, where m_first or m_last is updated instead of a
    // link.
    Allocation* prev = allocation->m_committed.prev;
    Allocation* next = allocation->m_committed.next;
    (prev != nullptr ? prev->m_committed.next : m_first) = next;
    (next != nullptr ? next->m_committed.prev : m_last) = prev;
    allocation->m_committed.prev = nullptr;
    allocation->m_committed.next = nullptr;
    --m_count;
}

} // namespace D3D12Qa
