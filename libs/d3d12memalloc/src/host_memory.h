#pragma once
// Host memory of the allocator's own records: the caller's callbacks or the aligned system
// allocator, plus the Vulkan-shaped view of the same callbacks that the shared metadata core takes.
#include "d3d12memalloc/d3d12qa.h"

#include <vulkan/vulkan.h>

#include <new>
#include <utility>

namespace D3D12Qa {

class HostMemory {
public:
    // given may be null; when set, both of its functions must be set.
    explicit HostMemory(const AllocationCallbacks* given);
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;

    void* Allocate(size_t size, size_t alignment) const
    {
        return m_callbacks.pAllocate(size, alignment, m_callbacks.pUserData);
    }
    void Free(void* memory) const
    {
        if (memory != nullptr) {
            m_callbacks.pFree(memory, m_callbacks.pUserData);
        }
    }
    // Null when the callbacks give no memory.
    template <typename T, typename... Args>
    T* New(Args&&... args) const
    {
        void* memory = Allocate(sizeof(T), alignof(T));
        return memory == nullptr ? nullptr : ::new (memory) T(std::forward<Args>(args)...);
    }
    template <typename T>
    void Delete(T* object) const
    {
        if (object != nullptr) {
            object->~T();
            Free(object);
        }
    }

    const AllocationCallbacks& Callbacks() const { return m_callbacks; }
    const VkAllocationCallbacks* Core() const { return &m_core; }

private:
    AllocationCallbacks m_callbacks;
    VkAllocationCallbacks m_core;
};

} // namespace D3D12Qa
