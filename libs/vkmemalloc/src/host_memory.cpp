/*
 * Routes host allocations to the caller's callbacks or to the system. Memory must be freed with
 * the same callbacks it was allocated with, since the pointer carries no record of its source.
 */
#include "host_memory.h"

#include <cstdlib>

namespace vessra {

void* QmbMalloc(const VkAllocationCallbacks* callbacks, size_t size, size_t alignment)
{
    if (callbacks != nullptr && callbacks->pfnAllocation != nullptr) {
        return callbacks->pfnAllocation(callbacks->pUserData, size, alignment,
                                        VK_SYSTEM_ALLOCATION_SCOPE_OBJECT);
    }
    // posix_memalign wants a multiple of sizeof(void*); aligned_alloc would also want the size rounded.
    if (alignment < sizeof(void*)) {
        alignment = sizeof(void*);
    }
    void* memory = nullptr;
    // Asking for one byte when size is zero keeps a null result meaning failure.
    if (posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0) {
        return nullptr;
    }
    return memory;
}

void QmbFree(const VkAllocationCallbacks* callbacks, void* ptr)
{
    if (ptr == nullptr) {
        return;
    }
    if (callbacks != nullptr && callbacks->pfnFree != nullptr) {
        callbacks->pfnFree(callbacks->pUserData, ptr);
        return;
    }
    free(ptr);
}

} // namespace vessra
