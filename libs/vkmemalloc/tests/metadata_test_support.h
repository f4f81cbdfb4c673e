#pragma once
// Shared pieces of the metadata tests: allocation objects as user data and a shadow model that
// checks what a metadata hands out.

#include "allocation.h"
#include "block_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace vessra::test {

struct ShadowRange {
    VkDeviceSize offset;
    VkDeviceSize size;
    QmbSuballocationKind kind;
};

// Owns the allocation objects the metadata stores as user data, and checks the live ranges.
class MetadataHarness {
public:
    explicit MetadataHarness(QmbBlockMetadata& metadata) : m_metadata(metadata) {}

    // Returns the allocation, or null when the metadata found no room.
    QmbAllocation* Allocate(VkDeviceSize size, VkDeviceSize alignment, QmbSuballocationKind kind,
                            uint32_t strategy = 0, bool upper = false)
    {
        QmbAllocationRequest request;
        if (!m_metadata.CreateAllocationRequest(size, alignment, upper, kind, strategy, &request)) {
            return nullptr;
        }
        QmbAllocation& allocation = m_objects.emplace_back(false);
        m_metadata.Alloc(request, kind, &allocation);
        allocation.InitBlockAllocation(nullptr, request.handle, alignment, request.size, 0, kind, false);
        const VkDeviceSize offset = m_metadata.AllocationOffset(request.handle);
        EXPECT_EQ(offset % alignment, 0u) << "offset " << offset << " alignment " << alignment;
        EXPECT_LE(offset + request.size, m_metadata.Size());
        EXPECT_GE(request.size, size);
        m_live[&allocation] = ShadowRange{offset, request.size, kind};
        return &allocation;
    }

    void Free(QmbAllocation* allocation)
    {
        m_metadata.Free(allocation->AllocHandle());
        m_live.erase(allocation);
    }

    size_t LiveCount() const { return m_live.size(); }
    QmbAllocation* LiveAt(size_t index) const { return std::next(m_live.begin(), static_cast<long>(index))->first; }
    const ShadowRange& Range(QmbAllocation* allocation) const { return m_live.at(allocation); }

    std::vector<ShadowRange> SortedRanges() const
    {
        std::vector<ShadowRange> ranges;
        for (const auto& [allocation, range] : m_live) {
            ranges.push_back(range);
        }
        std::sort(ranges.begin(), ranges.end(),
                  [](const ShadowRange& a, const ShadowRange& b) { return a.offset < b.offset; });
        return ranges;
    }

    // Ranges never overlap, free bytes add up, neighbours on one page never conflict.
    void ExpectConsistent(VkDeviceSize granularity) const
    {
        ASSERT_TRUE(m_metadata.Validate());
        const std::vector<ShadowRange> ranges = SortedRanges();
        VkDeviceSize used = 0;
        for (size_t i = 0; i < ranges.size(); ++i) {
            used += ranges[i].size;
            if (i == 0) {
                continue;
            }
            const ShadowRange& prev = ranges[i - 1];
            ASSERT_LE(prev.offset + prev.size, ranges[i].offset) << "ranges overlap";
            if (granularity > 1 &&
                (prev.offset + prev.size - 1) / granularity == ranges[i].offset / granularity) {
                ASSERT_FALSE(QmbIsGranularityConflict(prev.kind, ranges[i].kind))
                    << "conflicting kinds share page " << ranges[i].offset / granularity;
            }
        }
        ASSERT_EQ(m_metadata.SumFreeSize(), m_metadata.Size() - used);
        ASSERT_EQ(m_metadata.AllocationCount(), ranges.size());
    }

    // True when some gap of the block could hold the request (granularity ignored).
    bool AnyGapFits(VkDeviceSize size, VkDeviceSize alignment) const
    {
        VkDeviceSize end = 0;
        for (const ShadowRange& range : SortedRanges()) {
            const VkDeviceSize start = (end + alignment - 1) / alignment * alignment;
            if (start + size <= range.offset) {
                return true;
            }
            end = range.offset + range.size;
        }
        const VkDeviceSize start = (end + alignment - 1) / alignment * alignment;
        return start + size <= m_metadata.Size();
    }

private:
    QmbBlockMetadata& m_metadata;
    std::deque<QmbAllocation> m_objects;
    std::map<QmbAllocation*, ShadowRange> m_live;
};

} // namespace vessra::test
