/*
 * Hands allocation objects out from one shared pool allocator and takes them back, holding the
 * mutex for the length of each call.
 */
#include "allocation_object_pool.h"

namespace vessra {

QmbAllocationObjectPool::QmbAllocationObjectPool(const VkAllocationCallbacks* callbacks)
    : m_allocator(callbacks, kFirstBlockCapacity)
{
}

QmbAllocation* QmbAllocationObjectPool::Take(bool mappingAllowed)
{
    std::lock_guard lock(m_mutex);
    return m_allocator.Alloc(mappingAllowed);
}

void QmbAllocationObjectPool::Give(QmbAllocation* allocation)
{
    std::lock_guard lock(m_mutex);
    m_allocator.Free(allocation);
}

} // namespace vessra
