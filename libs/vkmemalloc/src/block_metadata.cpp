/*
 * Writes the JSON map of one memory block for the metadata classes that derive from this base. A
 * derived class computes its totals first, since they are written ahead of the ranges, then emits
 * its ranges one at a time and finally closes the array. Nothing here walks the block or keeps
 * state between calls, so the order and completeness of the ranges are up to the caller.
 */
#include "block_metadata.h"

#include "allocation.h"

namespace vessra {

QmbBlockMetadata::QmbBlockMetadata(const VkAllocationCallbacks* callbacks, VkDeviceSize granularity)
    : m_callbacks(callbacks), m_granularity(granularity)
{
}

// Returns with the Suballocations array still open, so each range written next becomes an element
// of it until PrintDetailedMapEnd closes it. The surrounding object belongs to the caller.
void QmbBlockMetadata::PrintDetailedMapBegin(QmbJsonWriter& json, VkDeviceSize unusedBytes,
                                             size_t allocationCount, size_t unusedRangeCount) const
{
    json.WriteString("TotalBytes");
    json.WriteNumber(static_cast<uint64_t>(Size()));
    json.WriteString("UnusedBytes");
    json.WriteNumber(static_cast<uint64_t>(unusedBytes));
    json.WriteString("Allocations");
    json.WriteNumber(static_cast<uint64_t>(allocationCount));
    json.WriteString("UnusedRanges");
    json.WriteNumber(static_cast<uint64_t>(unusedRangeCount));
    json.WriteString("Suballocations");
    json.BeginArray();
}

// Offset and size come from the metadata, while kind, usage and name are read through userData,
// which therefore must point to a live QmbAllocation and not be null.
void QmbBlockMetadata::PrintDetailedMapAllocation(QmbJsonWriter& json, VkDeviceSize offset, VkDeviceSize size,
                                                  const void* userData) const
{
    const auto* allocation = static_cast<const QmbAllocation*>(userData);
    json.BeginObject(true);
    json.WriteString("Offset");
    json.WriteNumber(static_cast<uint64_t>(offset));
    json.WriteString("Type");
    json.WriteString(QmbSuballocationKindName(allocation->SuballocationKind()));
    json.WriteString("Size");
    json.WriteNumber(static_cast<uint64_t>(size));
    json.WriteString("Usage");
    json.WriteNumber(allocation->ResourceUsage());
    // CustomData holds the pointer's own value as a string; what it points to is not read.
    if (allocation->UserData() != nullptr) {
        json.WriteString("CustomData");
        json.BeginString();
        json.ContinueStringPointer(allocation->UserData());
        json.EndString();
    }
    if (allocation->Name() != nullptr) {
        json.WriteString("Name");
        json.WriteString(allocation->Name());
    }
    json.EndObject();
}

void QmbBlockMetadata::PrintDetailedMapUnusedRange(QmbJsonWriter& json, VkDeviceSize offset, VkDeviceSize size) const
{
    json.BeginObject(true);
    json.WriteString("Offset");
    json.WriteNumber(static_cast<uint64_t>(offset));
    json.WriteString("Type");
    json.WriteString(QmbSuballocationKindName(QmbSuballocationKind::Free));
    json.WriteString("Size");
    json.WriteNumber(static_cast<uint64_t>(size));
    json.EndObject();
}

void QmbBlockMetadata::PrintDetailedMapEnd(QmbJsonWriter& json) const
{
    json.EndArray();
}

} // namespace vessra
