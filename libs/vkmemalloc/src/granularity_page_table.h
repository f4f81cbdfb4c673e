#pragma once
// Per-page record of what a memory block holds, for buffer-image granularities above the small
// limit that the TLSF metadata handles by enlarging requests instead.

#include "suballocation_kind.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace vessra {

class QmbGranularityPageTable {
public:
    QmbGranularityPageTable(const VkAllocationCallbacks* callbacks, VkDeviceSize granularity);
    ~QmbGranularityPageTable();
    QmbGranularityPageTable(const QmbGranularityPageTable&) = delete;
    QmbGranularityPageTable& operator=(const QmbGranularityPageTable&) = delete;

    // Creates the pages; returns false when host memory runs out.
    bool Init(VkDeviceSize blockSize);
    bool IsEnabled() const { return m_pages != nullptr; }

    // Aligns offset up past a conflicting start page. False when the request then collides with a
    // conflicting page or no longer fits the free range [blockOffset, blockOffset + blockSize).
    bool CheckConflictAndAlignUp(VkDeviceSize& offset, VkDeviceSize blockOffset, VkDeviceSize blockSize,
                                 VkDeviceSize size, QmbSuballocationKind kind) const;
    void AllocPages(QmbSuballocationKind kind, VkDeviceSize offset, VkDeviceSize size);
    void FreePages(VkDeviceSize offset, VkDeviceSize size);
    void Clear();

    uint32_t PageCount() const { return m_pageCount; }
    uint32_t PageOf(VkDeviceSize offset) const { return static_cast<uint32_t>(offset >> m_granularityShift); }
    uint16_t PageAllocationCount(uint32_t page) const { return m_pages[page].allocationCount; }
    QmbSuballocationKind PageKind(uint32_t page) const { return m_pages[page].kind; }

private:
    struct Page {
        QmbSuballocationKind kind;
        uint16_t allocationCount;
    };

    bool IsPageConflict(uint32_t page, QmbSuballocationKind kind) const;
    void AllocPage(uint32_t page, QmbSuballocationKind kind);
    void FreePage(uint32_t page);

    const VkAllocationCallbacks* m_callbacks;
    VkDeviceSize m_granularity;
    uint32_t m_granularityShift;
    uint32_t m_pageCount = 0;
    Page* m_pages = nullptr;
};

} // namespace vessra
