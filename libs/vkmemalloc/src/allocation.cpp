/*
 * Records where one allocation lives, either a handle inside a shared memory block or a whole
 * VkDeviceMemory of its own, and answers queries from that. An object starts without a place; one
 * of the two Init calls sets the type that the getters branch on. Until then they return offset 0
 * and null handles or pointers.
 */
#include "allocation.h"

#include "host_memory.h"
#include "memory_block.h"

#include <cstring>

namespace vessra {

QmbAllocation::QmbAllocation(bool mappingAllowed)
    : m_dedicated{}, m_flags(mappingAllowed ? kFlagMappingAllowed : uint8_t{0})
{
}

void QmbAllocation::InitBlockAllocation(QmbMemoryBlock* block, QmbAllocHandle handle, VkDeviceSize alignment,
                                        VkDeviceSize size, uint32_t memoryType, QmbSuballocationKind kind,
                                        bool mapped)
{
    m_type = AllocationType::Block;
    m_block = BlockPart{block, handle};
    m_alignment = alignment;
    m_size = size;
    m_memoryTypeIndex = memoryType;
    m_suballocationKind = kind;
    // The flag lets MappedData() return a pointer even while the map count is 0.
    if (mapped) {
        m_flags |= kFlagPersistentMap;
    }
}

void QmbAllocation::InitDedicatedAllocation(uint32_t memoryType, VkDeviceMemory memory, QmbSuballocationKind kind,
                                            void* mappedData, VkDeviceSize size)
{
    m_type = AllocationType::Dedicated;
    m_dedicated = DedicatedPart{nullptr, memory, mappedData, nullptr, nullptr};
    m_alignment = 0;
    m_size = size;
    m_memoryTypeIndex = memoryType;
    m_suballocationKind = kind;
    if (mappedData != nullptr) {
        m_flags |= kFlagPersistentMap;
    }
}

// Pass the same callbacks each time, since they also free the previous copy. If the host
// allocation fails, the allocation is left unnamed and no error is returned.
void QmbAllocation::SetName(const VkAllocationCallbacks* callbacks, const char* name)
{
    QmbFree(callbacks, m_name);
    m_name = nullptr;
    if (name != nullptr) {
        // The extra byte holds the terminator: "abc" takes 4 bytes.
        const size_t length = std::strlen(name) + 1;
        m_name = static_cast<char*>(QmbMalloc(callbacks, length, 1));
        if (m_name != nullptr) {
            std::memcpy(m_name, name, length);
        }
    }
}

VkDeviceSize QmbAllocation::Offset() const
{
    if (m_type == AllocationType::Block) {
        return m_block.block->Metadata()->AllocationOffset(m_block.handle);
    }
    // Dedicated memory is not shared, so the resource starts at its beginning.
    return 0;
}

VkDeviceMemory QmbAllocation::Memory() const
{
    switch (m_type) {
    case AllocationType::Block: return m_block.block->Memory();
    case AllocationType::Dedicated: return m_dedicated.memory;
    case AllocationType::None: break;
    }
    return VK_NULL_HANDLE;
}

void* QmbAllocation::MappedData() const
{
    switch (m_type) {
    case AllocationType::Block:
        // The block may be mapped for a neighbour, so this allocation's own count or flag decides.
        // With an offset of 256, the result is the block's base plus 256 bytes.
        if (m_mapCount != 0 || IsPersistentMap()) {
            void* blockData = m_block.block->MappedData();
            return blockData == nullptr ? nullptr : static_cast<char*>(blockData) + Offset();
        }
        return nullptr;
    case AllocationType::Dedicated: return m_dedicated.mappedData;
    case AllocationType::None: break;
    }
    return nullptr;
}

void QmbAllocation::IncrementMapCount()
{
    if (m_mapCount < kMaxMapCount) {
        ++m_mapCount;
    }
}

void QmbAllocation::DecrementMapCount()
{
    // An unmatched call at 0 changes nothing, so the count cannot wrap.
    if (m_mapCount != 0) {
        --m_mapCount;
    }
}

} // namespace vessra
