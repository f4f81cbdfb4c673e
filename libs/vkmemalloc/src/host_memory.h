#pragma once
// Host memory for the allocator's own records: through the caller's VkAllocationCallbacks when
// given, else the system's aligned allocator.

#include <vulkan/vulkan.h>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace vessra {

void* QmbMalloc(const VkAllocationCallbacks* callbacks, size_t size, size_t alignment);
void QmbFree(const VkAllocationCallbacks* callbacks, void* ptr);

// Constructs a T in host memory from the callbacks; null when that memory is not available.
template <typename T, typename... Args>
T* QmbNew(const VkAllocationCallbacks* callbacks, Args&&... args)
{
    void* memory = QmbMalloc(callbacks, sizeof(T), alignof(T));
    if (memory == nullptr) {
        return nullptr;
    }
    return ::new (memory) T(std::forward<Args>(args)...);
}

template <typename T>
void QmbDelete(const VkAllocationCallbacks* callbacks, T* object)
{
    if (object != nullptr) {
        object->~T();
        QmbFree(callbacks, object);
    }
}

// Owner of a record made with QmbNew; remembers the callbacks it must free through.
template <typename T>
struct QmbDeleter {
    const VkAllocationCallbacks* callbacks = nullptr;
    void operator()(T* object) const { QmbDelete(callbacks, object); }
};

template <typename T>
using QmbUniquePtr = std::unique_ptr<T, QmbDeleter<T>>;

template <typename T, typename... Args>
QmbUniquePtr<T> QmbMakeUnique(const VkAllocationCallbacks* callbacks, Args&&... args)
{
    return QmbUniquePtr<T>(QmbNew<T>(callbacks, std::forward<Args>(args)...), QmbDeleter<T>{callbacks});
}

} // namespace vessra
