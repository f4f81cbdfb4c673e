#pragma once
// Pool of allocation objects shared by all threads; it always locks.

#include "allocation.h"
#include "pool_allocator.h"

#include <mutex>

namespace vessra {

class QmbAllocationObjectPool {
public:
    // Allocation objects are small; the first item block holds this many.
    static constexpr uint32_t kFirstBlockCapacity = 1024;

    explicit QmbAllocationObjectPool(const VkAllocationCallbacks* callbacks);

    // Null when host memory runs out.
    QmbAllocation* Take(bool mappingAllowed);
    void Give(QmbAllocation* allocation);

private:
    std::mutex m_mutex;
    QmbPoolAllocator<QmbAllocation> m_allocator;
};

} // namespace vessra
