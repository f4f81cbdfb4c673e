/*
 * Wraps a BlockMetadata so that tests can place and free ranges while a second, simple record of
 * them is kept. Place stores a ShadowEntry as the private data of each range, Free drops it from
 * the live set, and ExpectConsistent compares the metadata with that set. AnyGapFits answers from
 * the record alone whether a request could fit, so it can judge a refusal by the metadata. The
 * metadata is held by reference and must outlive the harness.
 */
#pragma once
// Drives a D3D12Qa::BlockMetadata and keeps a shadow model of what it handed out.
#include "block_metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

namespace D3D12Qa::test {

// The private data of the harness's placements.
struct ShadowEntry {
    UINT64 handle;
    UINT64 offset;
    UINT64 size;
};

// Linear metadata's Validate check of a live entry against a ShadowEntry.
inline bool MatchesShadowEntry(const void* privateData, vessra::QmbAllocHandle handle, UINT64 size)
{
    // Valid only for metadata filled through MetadataHarness, because the pointer is cast without
    // a check.
    const auto* entry = static_cast<const ShadowEntry*>(privateData);
    return entry->handle == handle && entry->size == size;
}

class MetadataHarness {
public:
    explicit MetadataHarness(BlockMetadata& metadata) : m_metadata(metadata) {}

    // Null when the metadata found no room.
    ShadowEntry* Place(UINT64 size, UINT64 alignment, UINT strategy = 0, bool topDown = false)
    {
        PlacementRequest request{};
        if (!m_metadata.FindPlacement(size, alignment, topDown, strategy, &request)) {
            return nullptr;
        }
        // The metadata keeps the address of this entry. A deque leaves existing elements in place
        // when it grows at the end, where a vector would move them.
        ShadowEntry& entry = m_entries.emplace_back();
        m_metadata.Place(request, size, &entry);
        // Filled in after Place, because the offset is asked for by the handle of a range that is
        // already placed.
        entry = ShadowEntry{request.handle, m_metadata.OffsetOf(request.handle), size};
        EXPECT_EQ(entry.offset % alignment, 0u) << "offset " << entry.offset << " alignment " << alignment;
        EXPECT_LE(entry.offset + size, m_metadata.Size());
        EXPECT_EQ(m_metadata.PrivateDataOf(request.handle), &entry);
        m_live.insert(&entry);
        return &entry;
    }

    void Free(ShadowEntry* entry)
    {
        // The entry stays in m_entries, so the pointer remains readable, but it must not be freed
        // a second time.
        m_metadata.FreeAllocation(entry->handle);
        m_live.erase(entry);
    }

    size_t LiveCount() const { return m_live.size(); }
    // The index must be below LiveCount. The order is that of the entries' addresses, not of their
    // offsets.
    ShadowEntry* LiveAt(size_t index) const { return *std::next(m_live.begin(), static_cast<long>(index)); }

    std::vector<ShadowEntry> SortedEntries() const
    {
        std::vector<ShadowEntry> entries;
        for (const ShadowEntry* entry : m_live) {
            entries.push_back(*entry);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const ShadowEntry& a, const ShadowEntry& b) { return a.offset < b.offset; });
        return entries;
    }

    // Validate holds, ranges never overlap, and free bytes and counts add up.
    void ExpectConsistent() const
    {
        // A failed ASSERT leaves only this method; the calling test goes on.
        ASSERT_TRUE(m_metadata.Validate());
        const std::vector<ShadowEntry> entries = SortedEntries();
        UINT64 used = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            used += entries[i].size;
            if (i > 0) {
                ASSERT_LE(entries[i - 1].offset + entries[i - 1].size, entries[i].offset) << "ranges overlap";
            }
        }
        // Only requested sizes count as used, so padding lost to alignment must be reported as
        // free.
        ASSERT_EQ(m_metadata.FreeBytes(), m_metadata.Size() - used);
        ASSERT_EQ(m_metadata.AllocationCount(), entries.size());
        ASSERT_EQ(m_metadata.IsEmpty(), entries.empty());
    }

    bool AnyGapFits(UINT64 size, UINT64 alignment) const
    {
        UINT64 end = 0;
        for (const ShadowEntry& entry : SortedEntries()) {
            // Rounds the end of the previous range up to the alignment: 100 with alignment 256
            // gives 355 / 256 * 256 = 256.
            const UINT64 start = (end + alignment - 1) / alignment * alignment;
            if (start + size <= entry.offset) {
                return true;
            }
            end = entry.offset + entry.size;
        }
        // The space behind the last range, or the whole block when nothing is live.
        const UINT64 start = (end + alignment - 1) / alignment * alignment;
        return start + size <= m_metadata.Size();
    }

private:
    BlockMetadata& m_metadata;
    std::deque<ShadowEntry> m_entries;
    std::set<ShadowEntry*> m_live;
};

} // namespace D3D12Qa::test
