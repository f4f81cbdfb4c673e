#pragma once
// Common interface of the metadata that track which ranges of one memory block are taken.

#include "json_writer.h"
#include "statistics.h"
#include "suballocation_kind.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace vessra {

// Opaque per-allocation handle of a metadata; never 0.
using QmbAllocHandle = uintptr_t;

enum class QmbAllocationRequestKind : uint32_t {
    Tlsf,
    EndOf1st,     // linear: after the first vector
    EndOf2nd,     // linear: after the second vector (ring buffer)
    UpperAddress, // linear: at the high end (double stack)
};

struct QmbAllocationRequest {
    QmbAllocHandle handle = 0;
    VkDeviceSize size = 0;
    QmbSuballocationKind customData = QmbSuballocationKind::Unknown;
    VkDeviceSize algorithmData = 0; // TLSF: the aligned offset
    QmbAllocationRequestKind kind = QmbAllocationRequestKind::Tlsf;
};

class QmbBlockMetadata {
public:
    QmbBlockMetadata(const VkAllocationCallbacks* callbacks, VkDeviceSize granularity);
    virtual ~QmbBlockMetadata() = default;
    QmbBlockMetadata(const QmbBlockMetadata&) = delete;
    QmbBlockMetadata& operator=(const QmbBlockMetadata&) = delete;

    virtual void Init(VkDeviceSize size) { m_size = size; }
    virtual bool Validate() const = 0;
    virtual size_t AllocationCount() const = 0;
    virtual size_t FreeRegionCount() const = 0;
    virtual VkDeviceSize SumFreeSize() const = 0;
    virtual bool IsEmpty() const = 0;
    virtual void AllocationInfo(QmbAllocHandle handle, VkDeviceSize& offset, VkDeviceSize& size,
                                void*& userData) const = 0;
    virtual VkDeviceSize AllocationOffset(QmbAllocHandle handle) const = 0;
    virtual void* AllocationUserData(QmbAllocHandle handle) const = 0;
    virtual QmbAllocHandle FirstAllocation() const = 0;
    virtual QmbAllocHandle NextAllocation(QmbAllocHandle previous) const = 0;
    virtual VkDeviceSize NextFreeRegionSize(QmbAllocHandle handle) const = 0;
    virtual void AddDetailedStatistics(QmbDetailedStatistics& stats) const = 0;
    virtual void AddStatistics(QmbStatistics& stats) const = 0;
    // Writes into an object the caller has opened and closes.
    virtual void WriteDetailedMap(QmbJsonWriter& json) const = 0;
    virtual bool CreateAllocationRequest(VkDeviceSize size, VkDeviceSize alignment, bool upperAddress,
                                         QmbSuballocationKind kind, uint32_t strategy,
                                         QmbAllocationRequest* request) = 0;
    virtual VkResult CheckCorruption(const void* mappedData) = 0;
    virtual void Alloc(const QmbAllocationRequest& request, QmbSuballocationKind kind, void* userData) = 0;
    virtual void Free(QmbAllocHandle handle) = 0;
    virtual void Clear() = 0;
    virtual void SetAllocationUserData(QmbAllocHandle handle, void* userData) = 0;
    virtual void LogAllAllocations() const {}
    // Every range in address order, free ones with null user data: lets each front end write its
    // own map.
    using RangeVisitor = void (*)(void* context, VkDeviceSize offset, VkDeviceSize size, void* userData);
    virtual void VisitRanges(RangeVisitor visitor, void* context) const = 0;

    VkDeviceSize Size() const { return m_size; }
    VkDeviceSize Granularity() const { return m_granularity; }
    const VkAllocationCallbacks* AllocationCallbacks() const { return m_callbacks; }

protected:
    void PrintDetailedMapBegin(QmbJsonWriter& json, VkDeviceSize unusedBytes, size_t allocationCount,
                               size_t unusedRangeCount) const;
    // userData is the QmbAllocation of a block allocation.
    void PrintDetailedMapAllocation(QmbJsonWriter& json, VkDeviceSize offset, VkDeviceSize size,
                                    const void* userData) const;
    void PrintDetailedMapUnusedRange(QmbJsonWriter& json, VkDeviceSize offset, VkDeviceSize size) const;
    void PrintDetailedMapEnd(QmbJsonWriter& json) const;

private:
    VkDeviceSize m_size = 0;
    const VkAllocationCallbacks* m_callbacks;
    VkDeviceSize m_granularity;
};

} // namespace vessra
