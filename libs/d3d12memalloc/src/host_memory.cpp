/*
 * Supplies host memory through the caller's callbacks or a posix_memalign fallback, and wraps the
 * same callbacks in Vulkan's signature for the metadata core. Both routes therefore end in the
 * same allocate and free functions.
 */
#include "host_memory.h"

#include <cstdlib>

namespace D3D12Qa {

namespace {

// Stands in for _aligned_malloc / _aligned_free.
void* DefaultAllocate(size_t size, size_t alignment, void*)
{
    if (alignment < sizeof(void*)) {
        alignment = sizeof(void*); // posix_memalign's minimum
    }
    void* memory = nullptr;
    // A zero size asks for one byte, because posix_memalign may answer zero with null, which would
    // read as failure.
    return posix_memalign(&memory, alignment, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

void DefaultFree(void* memory, void*)
{
    free(memory);
}

void* VKAPI_PTR CoreAllocate(void* userData, size_t size, size_t alignment, VkSystemAllocationScope)
{
    const auto* callbacks = static_cast<const AllocationCallbacks*>(userData);
    return callbacks->pAllocate(size, alignment, callbacks->pUserData);
}

void VKAPI_PTR CoreFree(void* userData, void* memory)
{
    const auto* callbacks = static_cast<const AllocationCallbacks*>(userData);
    callbacks->pFree(memory, callbacks->pUserData);
}

} // namespace

HostMemory::HostMemory(const AllocationCallbacks* given)
    : m_callbacks(given != nullptr ? *given : AllocationCallbacks{&DefaultAllocate, &DefaultFree, nullptr}), m_core{}
{
    // Points into this object, so a HostMemory must stay in place and outlive all users of Core().
    m_core.pUserData = &m_callbacks;
    m_core.pfnAllocation = &CoreAllocate;
    m_core.pfnFree = &CoreFree;
}

} // namespace D3D12Qa
