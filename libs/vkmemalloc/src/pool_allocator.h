#pragma once
// Pool of fixed-size items in blocks that grow by half; freed items are chained per block.

#include "host_memory.h"
#include "qmb_vector.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace vessra {

template <typename T>
class QmbPoolAllocator {
public:
    static constexpr uint32_t kNoFreeItem = UINT32_MAX;

    QmbPoolAllocator(const VkAllocationCallbacks* callbacks, uint32_t firstBlockCapacity)
        : m_callbacks(callbacks), m_firstBlockCapacity(firstBlockCapacity), m_blocks(callbacks)
    {
    }
    ~QmbPoolAllocator() { Clear(); }
    QmbPoolAllocator(const QmbPoolAllocator&) = delete;
    QmbPoolAllocator& operator=(const QmbPoolAllocator&) = delete;

    // Null only when the host callbacks cannot give a new item block.
    template <typename... Args>
    T* Alloc(Args&&... args)
    {
        // Blocks above the hint are full, so the newest block with a free item is at or below it.
        for (size_t i = m_newestWithFree; i-- > 0;) {
            ItemBlock& block = m_blocks[i];
            if (block.firstFreeIndex != kNoFreeItem) {
                m_newestWithFree = i + 1;
                Item* item = &block.items[block.firstFreeIndex];
                block.firstFreeIndex = item->nextFreeIndex;
                return ::new (static_cast<void*>(item->value)) T(std::forward<Args>(args)...);
            }
        }
        m_newestWithFree = 0;
        ItemBlock* block = AddBlock();
        if (block == nullptr) {
            return nullptr;
        }
        m_newestWithFree = m_blocks.size();
        Item* item = &block->items[0];
        block->firstFreeIndex = item->nextFreeIndex;
        return ::new (static_cast<void*>(item->value)) T(std::forward<Args>(args)...);
    }

    void Free(T* object)
    {
        const auto address = reinterpret_cast<uintptr_t>(object);
        for (size_t i = m_blocks.size(); i-- > 0;) {
            ItemBlock& block = m_blocks[i];
            // One unsigned comparison tests both ends of the block's range.
            const uintptr_t byteIndex = address - reinterpret_cast<uintptr_t>(block.items);
            if (byteIndex < uintptr_t{block.capacity} * sizeof(Item)) {
                Item* item = reinterpret_cast<Item*>(object);
                object->~T();
                item->nextFreeIndex = block.firstFreeIndex;
                block.firstFreeIndex = static_cast<uint32_t>(item - block.items);
                m_newestWithFree = std::max(m_newestWithFree, i + 1);
                return;
            }
        }
    }

    // Frees every item block; items still alive are discarded without their destructors.
    void Clear()
    {
        for (size_t i = m_blocks.size(); i-- > 0;) {
            QmbFree(m_callbacks, m_blocks[i].items);
        }
        m_blocks.reset();
        m_newestWithFree = 0;
    }

    size_t BlockCount() const { return m_blocks.size(); }
    uint32_t BlockCapacity(size_t index) const { return m_blocks[index].capacity; }

private:
    union Item {
        uint32_t nextFreeIndex;
        alignas(T) char value[sizeof(T)];
    };

    struct ItemBlock {
        Item* items;
        uint32_t capacity;
        uint32_t firstFreeIndex;
    };

    ItemBlock* AddBlock()
    {
        // Each item block is half again as large as the one before.
        constexpr uint32_t kGrowthNumerator = 3;
        constexpr uint32_t kGrowthDenominator = 2;
        const uint32_t capacity = m_blocks.empty() ? m_firstBlockCapacity
                                                   : m_blocks.back().capacity * kGrowthNumerator / kGrowthDenominator;
        Item* items = static_cast<Item*>(QmbMalloc(m_callbacks, sizeof(Item) * capacity, alignof(Item)));
        if (items == nullptr) {
            return nullptr;
        }
        for (uint32_t i = 0; i + 1 < capacity; ++i) {
            items[i].nextFreeIndex = i + 1;
        }
        items[capacity - 1].nextFreeIndex = kNoFreeItem;
        m_blocks.push_back(ItemBlock{items, capacity, 0});
        return &m_blocks.back();
    }

    const VkAllocationCallbacks* m_callbacks;
    uint32_t m_firstBlockCapacity;
    QmbVector<ItemBlock> m_blocks;
    size_t m_newestWithFree = 0; // one past the newest block that may have a free item
};

} // namespace vessra
