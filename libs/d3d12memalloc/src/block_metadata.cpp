/*
 * Writes the contents of one block as JSON. WriteCoreJsonMap has the metadata core visit its
 * ranges, gathers them in a temporary vector, and from that writes the totals followed by one
 * entry per range. Used ranges are described through the Allocation stored as their user data, so
 * the map fits only blocks whose user data is an Allocation.
 */
#include "block_metadata.h"

#include "json_text_writer.h"

#include "vkmemalloc/src/qmb_vector.h"

#include <iterator>

namespace D3D12Qa {

namespace {

struct Range {
    UINT64 offset;
    UINT64 size;
    const Allocation* allocation; // null for an unused range
};

// Indexed by D3D12_RESOURCE_DIMENSION, so the order must follow its values 0 to 4.
constexpr const wchar_t* kDimensionNames[] = {L"UNKNOWN", L"BUFFER", L"TEXTURE1D", L"TEXTURE2D", L"TEXTURE3D"};

void WriteAllocationEntry(JsonTextWriter& json, const Allocation& allocation)
{
    const auto dimension = static_cast<size_t>(allocation.GetResourceDimension());
    json.WriteString(L"Type");
    // A dimension beyond the table is written as UNKNOWN instead of reading past its end.
    json.WriteString(dimension < std::size(kDimensionNames) ? kDimensionNames[dimension] : kDimensionNames[0]);
    json.WriteString(L"Size");
    json.WriteNumber(uint64_t{allocation.GetSize()});
    json.WriteString(L"Usage");
    json.WriteNumber(static_cast<uint32_t>(allocation.GetResourceFlags()));
    // Private data, name and layout are optional keys, left out when unset.
    if (allocation.GetPrivateData() != nullptr) {
        json.WriteString(L"CustomData");
        json.WriteNumber(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(allocation.GetPrivateData())));
    }
    if (allocation.GetName() != nullptr) {
        json.WriteString(L"Name");
        json.WriteString(allocation.GetName());
    }
    // 0 is D3D12_TEXTURE_LAYOUT_UNKNOWN.
    if (allocation.GetTextureLayout() != 0) {
        json.WriteString(L"Layout");
        json.WriteNumber(static_cast<uint32_t>(allocation.GetTextureLayout()));
    }
}

} // namespace

void WriteCoreJsonMap(const vessra::QmbBlockMetadata& core, JsonTextWriter& json)
{
    // Collected first: the header counts what the walk finds.
    vessra::QmbVector<Range> ranges(core.AllocationCallbacks());
    core.VisitRanges(
        [](void* context, VkDeviceSize offset, VkDeviceSize size, void* userData) {
            // The callback captures nothing, so the vector reaches it through the context pointer.
            static_cast<vessra::QmbVector<Range>*>(context)->push_back(
                Range{offset, size, static_cast<const Allocation*>(userData)});
        },
        &ranges);
    uint64_t allocationCount = 0;
    for (const Range& range : ranges) {
        allocationCount += range.allocation != nullptr ? 1 : 0;
    }

    json.WriteString(L"TotalBytes");
    json.WriteNumber(uint64_t{core.Size()});
    json.WriteString(L"UnusedBytes");
    json.WriteNumber(uint64_t{core.SumFreeSize()});
    json.WriteString(L"Allocations");
    json.WriteNumber(allocationCount);
    json.WriteString(L"UnusedRanges");
    // Every range is either used or free: 5 ranges with 3 allocations leave 2 unused.
    json.WriteNumber(uint64_t{ranges.size() - allocationCount});
    json.WriteString(L"Suballocations");
    json.BeginArray();
    for (const Range& range : ranges) {
        json.BeginObject(true);
        json.WriteString(L"Offset");
        json.WriteNumber(range.offset);
        if (range.allocation == nullptr) {
            json.WriteString(L"Type");
            json.WriteString(L"FREE");
            json.WriteString(L"Size");
            json.WriteNumber(range.size);
        } else {
            WriteAllocationEntry(json, *range.allocation);
        }
        json.EndObject();
    }
    json.EndArray();
}

} // namespace D3D12Qa
