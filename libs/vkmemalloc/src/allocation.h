/*
 * Holds the state of one allocation in an object that lives in a pool and is reused. It starts as
 * None, and one of the two Init calls makes it a block range or a dedicated memory object, after
 * which m_type tells which half of the union is live. The allocator reads it back to bind, map,
 * flush and free, so type, memory type and size must stay as they were set.
 */
#pragma once
// The object behind a QmbAllocation handle: a range of a memory block or a dedicated VkDeviceMemory.

#include "block_metadata.h"
#include "suballocation_kind.h"

#include <vkmemalloc/qmb.h>

#include <cstdint>

namespace vessra {

class QmbMemoryBlock;

class QmbAllocation {
public:
    enum class AllocationType : uint8_t { None = 0, Block = 1, Dedicated = 2 };

    static constexpr uint8_t kFlagPersistentMap = 0x1;
    static constexpr uint8_t kFlagMappingAllowed = 0x2;
    // At 255 outstanding calls the allocator refuses to map a dedicated allocation again.
    static constexpr uint8_t kMaxMapCount = UINT8_MAX;

    explicit QmbAllocation(bool mappingAllowed);

    void InitBlockAllocation(QmbMemoryBlock* block, QmbAllocHandle handle, VkDeviceSize alignment,
                             VkDeviceSize size, uint32_t memoryType, QmbSuballocationKind kind, bool mapped);
    // Called on a freshly taken object, before its name or user data is set. mappedData is null
    // unless the memory was mapped on creation.
    void InitDedicatedAllocation(uint32_t memoryType, VkDeviceMemory memory, QmbSuballocationKind kind,
                                 void* mappedData, VkDeviceSize size);

    AllocationType Type() const { return m_type; }
    QmbSuballocationKind SuballocationKind() const { return m_suballocationKind; }
    VkDeviceSize Alignment() const { return m_alignment; }
    VkDeviceSize Size() const { return m_size; }
    uint32_t MemoryTypeIndex() const { return m_memoryTypeIndex; }
    void* UserData() const { return m_userData; }
    const char* Name() const { return m_name; }
    uint8_t MapCount() const { return m_mapCount; }
    bool IsPersistentMap() const { return (m_flags & kFlagPersistentMap) != 0; }
    bool IsMappingAllowed() const { return (m_flags & kFlagMappingAllowed) != 0; }
    uint32_t ResourceUsage() const { return m_resourceUsage; }
    void SetResourceUsage(uint32_t usage) { m_resourceUsage = usage; }

    void SetUserData(void* userData) { m_userData = userData; }
    // Copies the name; null frees the old copy and clears it.
    void SetName(const VkAllocationCallbacks* callbacks, const char* name);
    void FreeName(const VkAllocationCallbacks* callbacks) { SetName(callbacks, nullptr); }

    // Block allocations.
    QmbMemoryBlock* Block() const { return m_block.block; }
    // Read Type() first: in a dedicated allocation these bytes belong to DedicatedPart.
    QmbAllocHandle AllocHandle() const { return m_block.handle; }

    // Dedicated allocations.
    QmbAllocation* PrevDedicated() const { return m_dedicated.prev; }
    QmbAllocation* NextDedicated() const { return m_dedicated.next; }
    void SetPrevDedicated(QmbAllocation* prev) { m_dedicated.prev = prev; }
    void SetNextDedicated(QmbAllocation* next) { m_dedicated.next = next; }
    void* DedicatedMappedData() const { return m_dedicated.mappedData; }
    void SetDedicatedMappedData(void* data) { m_dedicated.mappedData = data; }

    VkDeviceSize Offset() const;
    VkDeviceMemory Memory() const;
    void* MappedData() const;

    // The count of qmbMapMemory calls not yet undone; stays at its maximum once there.
    void IncrementMapCount();
    // For dedicated allocations the allocator tests MapCount() for 0 before it calls this.
    void DecrementMapCount();

private:
    struct BlockPart {
        QmbMemoryBlock* block;
        QmbAllocHandle handle;
    };
    struct DedicatedPart {
        QmbPool pool; // always null: no custom pools
        VkDeviceMemory memory;
        void* mappedData;
        QmbAllocation* prev;
        QmbAllocation* next;
    };

    // The parts share storage, so writing one destroys the other.
    union {
        BlockPart m_block;
        DedicatedPart m_dedicated;
    };
    VkDeviceSize m_alignment = 1;
    // The free path subtracts this from the heap counters, so it must equal the size that was
    // added.
    VkDeviceSize m_size = 0;
    void* m_userData = nullptr;
    char* m_name = nullptr;
    uint32_t m_memoryTypeIndex = 0;
    AllocationType m_type = AllocationType::None;
    QmbSuballocationKind m_suballocationKind = QmbSuballocationKind::Unknown;
    // Leaves out a persistent mapping, which is why Unmap tests both.
    uint8_t m_mapCount = 0;
    uint8_t m_flags = 0;
    uint32_t m_resourceUsage = 0;
};

} // namespace vessra
