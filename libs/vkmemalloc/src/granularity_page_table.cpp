/*
 * Records which kind of resource occupies each granularity-sized page of a block, and how many
 * allocations touch it. Init must succeed before pages are used; a request is then checked,
 * entered with AllocPages and later removed with FreePages using the same offset and size. Only an
 * allocation's first and last pages are recorded, because the pages between are filled by it
 * alone. Sizes must be nonzero, as the last page comes from offset + size - 1.
 */
#include "granularity_page_table.h"

#include "host_memory.h"
#include "qmb_math.h"

#include <cassert>

namespace vessra {

QmbGranularityPageTable::QmbGranularityPageTable(const VkAllocationCallbacks* callbacks, VkDeviceSize granularity)
    : m_callbacks(callbacks), m_granularity(granularity), m_granularityShift(QmbBitScanMsb(granularity))
{
    // PageOf shifts instead of dividing, which is only correct for a power of two.
    assert(QmbIsPow2(granularity));
}

QmbGranularityPageTable::~QmbGranularityPageTable()
{
    QmbFree(m_callbacks, m_pages);
}

bool QmbGranularityPageTable::Init(VkDeviceSize blockSize)
{
    // Rounds up so a partial last page gets an entry: 2500 bytes at granularity 1024 give 3 pages.
    m_pageCount = static_cast<uint32_t>((blockSize + m_granularity - 1) >> m_granularityShift);
    m_pages = static_cast<Page*>(QmbMalloc(m_callbacks, sizeof(Page) * m_pageCount, alignof(Page)));
    if (m_pages == nullptr) {
        m_pageCount = 0;
        return false;
    }
    // QmbMalloc does not promise zeroed memory, so the counts must be set before first use.
    Clear();
    return true;
}

bool QmbGranularityPageTable::CheckConflictAndAlignUp(VkDeviceSize& offset, VkDeviceSize blockOffset,
                                                      VkDeviceSize blockSize, VkDeviceSize size,
                                                      QmbSuballocationKind kind) const
{
    uint32_t startPage = PageOf(offset);
    if (IsPageConflict(startPage, kind)) {
        // With granularity 1024, offset 1500 moves to 2048. In a free range of 2048 bytes starting
        // at 1024, size 1000 then needs 2024 bytes and fits, while 1100 needs 2124 and fails. The
        // caller's offset stays moved even when the result is false.
        offset = QmbAlignUp(offset, m_granularity);
        if (blockSize < size + offset - blockOffset) {
            return false;
        }
        // The next page may hold a conflicting resource that starts right after this free range:
        // a request that fits wholly in that page must be checked against it too.
        startPage = PageOf(offset);
        if (IsPageConflict(startPage, kind)) {
            return false;
        }
    }
    const uint32_t endPage = PageOf(offset + size - 1);
    return endPage == startPage || !IsPageConflict(endPage, kind);
}

void QmbGranularityPageTable::AllocPages(QmbSuballocationKind kind, VkDeviceSize offset, VkDeviceSize size)
{
    const uint32_t startPage = PageOf(offset);
    AllocPage(startPage, kind);
    const uint32_t endPage = PageOf(offset + size - 1);
    // A request inside one page counts once. FreePages applies the same test, so the counts
    // balance.
    if (endPage != startPage) {
        AllocPage(endPage, kind);
    }
}

void QmbGranularityPageTable::FreePages(VkDeviceSize offset, VkDeviceSize size)
{
    const uint32_t startPage = PageOf(offset);
    FreePage(startPage);
    const uint32_t endPage = PageOf(offset + size - 1);
    if (endPage != startPage) {
        FreePage(endPage);
    }
}

void QmbGranularityPageTable::Clear()
{
    for (uint32_t i = 0; i < m_pageCount; ++i) {
        m_pages[i] = Page{QmbSuballocationKind::Free, 0};
    }
}

bool QmbGranularityPageTable::IsPageConflict(uint32_t page, QmbSuballocationKind kind) const
{
    return m_pages[page].allocationCount != 0 && QmbIsGranularityConflict(m_pages[page].kind, kind);
}

void QmbGranularityPageTable::AllocPage(uint32_t page, QmbSuballocationKind kind)
{
    Page& entry = m_pages[page];
    // The first occupant sets the kind, which then stays until the count returns to zero.
    if (entry.allocationCount == 0 || entry.kind == QmbSuballocationKind::Free) {
        entry.kind = kind;
    }
    ++entry.allocationCount;
}

void QmbGranularityPageTable::FreePage(uint32_t page)
{
    Page& entry = m_pages[page];
    assert(entry.allocationCount != 0);
    if (--entry.allocationCount == 0) {
        entry.kind = QmbSuballocationKind::Free;
    }
}

} // namespace vessra
