/*
 * Serves aligned ranges from one linear space, splitting free ranges on allocation and merging
 * them again on release. Live ranges are not recorded, so a caller of Free must repeat the offset
 * Allocate returned and the size it asked for.
 */
#include "first_fit_free_list.h"

namespace vessra::bench {

FirstFitFreeList::FirstFitFreeList(uint64_t size)
{
    m_free.emplace(0, size);
}

std::optional<uint64_t> FirstFitFreeList::Allocate(uint64_t size, uint64_t alignment)
{
    for (auto it = m_free.begin(); it != m_free.end(); ++it) {
        const uint64_t start = it->first;
        const uint64_t end = start + it->second;
        // Rounding by division works for alignments that are not powers of two; start 300 at
        // alignment 256 gives 512.
        const uint64_t aligned = (start + alignment - 1) / alignment * alignment;
        if (aligned + size > end) {
            continue;
        }
        // Padding in front stays free; the tail stays free.
        m_free.erase(it);
        if (aligned > start) {
            m_free.emplace(start, aligned - start);
        }
        if (aligned + size < end) {
            m_free.emplace(aligned + size, end - aligned - size);
        }
        return aligned;
    }
    return std::nullopt;
}

void FirstFitFreeList::Free(uint64_t offset, uint64_t size)
{
    auto next = m_free.lower_bound(offset);
    // The following range is absorbed first, so a matching predecessor then takes the combined
    // size.
    if (next != m_free.end() && offset + size == next->first) {
        size += next->second;
        next = m_free.erase(next);
    }
    if (next != m_free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            prev->second += size;
            return;
        }
    }
    m_free.emplace_hint(next, offset, size);
}

} // namespace vessra::bench
