#pragma once
// Pool of fixed-size items in blocks that grow by half; freed items are chained per block.

#include "host_memory.h"
#include "qmb_vector.h"

#include <bit>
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
        : m_callbacks(callbacks), m_firstBlockCapacity(firstBlockCapacity), m_blocks(callbacks),
          m_hasFreeItem(callbacks)
    {
    }
    ~QmbPoolAllocator() { Clear(); }
    QmbPoolAllocator(const QmbPoolAllocator&) = delete;
    QmbPoolAllocator& operator=(const QmbPoolAllocator&) = delete;

    // Null only when the host callbacks cannot give a new item block.
    template <typename... Args>
    T* Alloc(Args&&... args)
    {
        // The newest block with a free item gives it; a new block only when none has one.
        size_t index = NewestBlockWithFreeItem();
        if (index == kNoBlock) {
            if (AddBlock() == nullptr) {
                return nullptr;
            }
            index = m_blocks.size() - 1;
        }
        ItemBlock& block = m_blocks[index];
        Item* item = &block.items[block.firstFreeIndex];
        block.firstFreeIndex = item->nextFreeIndex;
        // Unconditional: the block in use fills and empties too often for a branch to predict.
        SetHasFreeItem(index, block.firstFreeIndex != kNoFreeItem);
        return ::new (static_cast<void*>(item->value)) T(std::forward<Args>(args)...);
    }

    void Free(T* object)
    {
        Item* item = reinterpret_cast<Item*>(object);
        const uint32_t index = item->blockIndex;
        ItemBlock& block = m_blocks[index];
        object->~T();
        SetHasFreeItem(index, true);
        item->nextFreeIndex = block.firstFreeIndex;
        block.firstFreeIndex = static_cast<uint32_t>(item - block.items);
    }

    // Frees every item block; items still alive are discarded without their destructors.
    void Clear()
    {
        for (size_t i = m_blocks.size(); i-- > 0;) {
            QmbFree(m_callbacks, m_blocks[i].items);
        }
        m_blocks.reset();
        m_hasFreeItem.reset();
    }

    size_t BlockCount() const { return m_blocks.size(); }
    uint32_t BlockCapacity(size_t index) const { return m_blocks[index].capacity; }

private:
    static constexpr size_t kNoBlock = SIZE_MAX;
    static constexpr size_t kMaskBits = 64;

    // Items small enough for one cache line get a line of their own, so that reading one never
    // touches two lines.
    static constexpr size_t kCacheLineSize = 64;
    static constexpr size_t kItemAlignment =
        sizeof(T) + sizeof(uint32_t) <= kCacheLineSize ? kCacheLineSize : alignof(T);

    // The value comes first, so an object's address is its item's.
    struct alignas(kItemAlignment) Item {
        union {
            uint32_t nextFreeIndex;
            alignas(T) char value[sizeof(T)];
        };
        uint32_t blockIndex; // Free finds the item's block from it instead of searching the blocks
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
        const auto blockIndex = static_cast<uint32_t>(m_blocks.size());
        for (uint32_t i = 0; i < capacity; ++i) {
            items[i].nextFreeIndex = i + 1 < capacity ? i + 1 : kNoFreeItem;
            items[i].blockIndex = blockIndex;
        }
        m_blocks.push_back(ItemBlock{items, capacity, 0});
        if (m_hasFreeItem.size() * kMaskBits < m_blocks.size()) {
            m_hasFreeItem.push_back(0);
        }
        SetHasFreeItem(blockIndex, true);
        return &m_blocks.back();
    }

    // A bit per item block, set while the block has a free item, so that taking an item skips the
    // full blocks without visiting them.
    void SetHasFreeItem(size_t index, bool hasFree)
    {
        const uint64_t bit = uint64_t{1} << (index % kMaskBits);
        uint64_t& word = m_hasFreeItem[index / kMaskBits];
        word = (word & ~bit) | (hasFree ? bit : 0);
    }

    size_t NewestBlockWithFreeItem() const
    {
        for (size_t word = m_hasFreeItem.size(); word-- > 0;) {
            if (m_hasFreeItem[word] != 0) {
                return word * kMaskBits + (kMaskBits - 1 - static_cast<size_t>(std::countl_zero(m_hasFreeItem[word])));
            }
        }
        return kNoBlock;
    }

    const VkAllocationCallbacks* m_callbacks;
    uint32_t m_firstBlockCapacity;
    QmbVector<ItemBlock> m_blocks;
    QmbVector<uint64_t> m_hasFreeItem;
};

} // namespace vessra
