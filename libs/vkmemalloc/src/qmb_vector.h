/*
 * Stores records in one contiguous buffer and grows it by copying into a larger one. Every growing
 * operation goes through resize, so that is the only place that allocates, and it may invalidate
 * pointers, references and iterators. Indexes are not checked, and no constructors or destructors
 * run for the items.
 */
#pragma once
// Growable array of trivially copyable records whose storage comes from the host callbacks.

#include "host_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace vessra {

template <typename T>
class QmbVector {
    static_assert(std::is_trivially_copyable_v<T>, "QmbVector moves its items with memcpy");

public:
    // Growth: at least half again, and never fewer than this many items.
    static constexpr size_t kMinCapacity = 8;
    static constexpr size_t kGrowthNumerator = 3;
    static constexpr size_t kGrowthDenominator = 2;

    explicit QmbVector(const VkAllocationCallbacks* callbacks = nullptr) : m_callbacks(callbacks) {}
    ~QmbVector() { QmbFree(m_callbacks, m_items); }
    QmbVector(const QmbVector&) = delete;
    QmbVector& operator=(const QmbVector&) = delete;

    bool empty() const { return m_count == 0; }
    size_t size() const { return m_count; }
    size_t capacity() const { return m_capacity; }
    T* data() { return m_items; }
    const T* data() const { return m_items; }
    T& operator[](size_t index) { return m_items[index]; }
    const T& operator[](size_t index) const { return m_items[index]; }
    T& front() { return m_items[0]; }
    const T& front() const { return m_items[0]; }
    T& back() { return m_items[m_count - 1]; }
    const T& back() const { return m_items[m_count - 1]; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_count; }
    const T* begin() const { return m_items; }
    const T* end() const { return m_items + m_count; }

    // Shrinking keeps the storage.
    void resize(size_t count)
    {
        if (count > m_capacity) {
            // The largest of three wins: the first push_back gives max(1, 0, 8) = 8, the ninth
            // gives max(9, 12, 8) = 12, and resize(100) from there gives 100.
            const size_t capacity = std::max({count, m_capacity * kGrowthNumerator / kGrowthDenominator, kMinCapacity});
            T* items = static_cast<T*>(QmbMalloc(m_callbacks, capacity * sizeof(T), alignof(T)));
            if (items == nullptr) {
                // The records of a memory block cannot be kept consistent without their storage.
                std::abort();
            }
            // An empty vector may have no storage yet, and memcpy must not be given a null
            // pointer.
            if (m_count != 0) {
                std::memcpy(static_cast<void*>(items), m_items, std::min(m_count, count) * sizeof(T));
            }
            // The old storage can go only after its items have been copied.
            QmbFree(m_callbacks, m_items);
            m_items = items;
            m_capacity = capacity;
        }
        // Items added by growing are uninitialized until the caller writes them.
        m_count = count;
    }

    // Keeps the storage, so refilling up to the old capacity allocates nothing.
    void clear() { m_count = 0; }

    // Releases the storage too.
    void reset()
    {
        QmbFree(m_callbacks, m_items);
        m_items = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

    void push_back(const T& item)
    {
        const size_t index = m_count;
        resize(m_count + 1);
        m_items[index] = item;
    }

    // The vector must not be empty, or the unsigned count would wrap.
    void pop_back() { --m_count; }

    void insert(size_t index, const T& item)
    {
        const size_t oldCount = m_count;
        resize(oldCount + 1);
        if (index < oldCount) {
            // The ranges overlap, hence memmove. Inserting at 1 into 3 items moves items 1 and 2
            // up one place; index may equal the old count, which appends.
            std::memmove(static_cast<void*>(m_items + index + 1), m_items + index, (oldCount - index) * sizeof(T));
        }
        m_items[index] = item;
    }

    void remove(size_t index)
    {
        // Closes the gap and keeps the order; removing the last item needs only the smaller count.
        if (index + 1 < m_count) {
            std::memmove(static_cast<void*>(m_items + index), m_items + index + 1, (m_count - index - 1) * sizeof(T));
        }
        --m_count;
    }

    void swap(QmbVector& other)
    {
        // The callbacks travel with the storage, so each buffer is freed through those that
        // allocated it.
        std::swap(m_callbacks, other.m_callbacks);
        std::swap(m_items, other.m_items);
        std::swap(m_count, other.m_count);
        std::swap(m_capacity, other.m_capacity);
    }

private:
    const VkAllocationCallbacks* m_callbacks;
    T* m_items = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

} // namespace vessra
