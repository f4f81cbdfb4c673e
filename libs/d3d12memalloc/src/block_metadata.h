#pragma once
// Which byte ranges of one heap are taken: the interface the block lists use, over the metadata
// core shared with the Vulkan allocator.
#include "host_memory.h"

#include "vkmemalloc/src/block_metadata.h"

#include <cstdint>

namespace D3D12Qa {

class JsonTextWriter;

using BlockStats = vessra::QmbStatistics;
using DetailedBlockStats = vessra::QmbDetailedStatistics;

// Filled by FindPlacement, consumed by Place.
struct PlacementRequest {
    UINT64 handle;
    UINT64 size;
    UINT64 algorithmData; // TLSF: the aligned offset; linear: the request kind
};

class BlockMetadata {
public:
    explicit BlockMetadata(const HostMemory& hostMemory) : m_hostMemory(hostMemory) {}
    virtual ~BlockMetadata() = default;
    BlockMetadata(const BlockMetadata&) = delete;
    BlockMetadata& operator=(const BlockMetadata&) = delete;

    virtual void Init(UINT64 size) = 0;
    virtual bool Validate() const = 0;
    virtual size_t AllocationCount() const = 0;
    virtual size_t FreeRegionCount() const = 0;
    virtual UINT64 FreeBytes() const = 0;
    virtual UINT64 OffsetOf(UINT64 handle) const = 0;
    virtual bool IsEmpty() const = 0;
    virtual void DescribeAllocation(UINT64 handle, UINT64& offset, UINT64& size, void*& privateData) const = 0;
    // size must not be 0. Strategy: the ALLOCATION_FLAG_SEARCH_* bits.
    virtual bool FindPlacement(UINT64 size, UINT64 alignment, bool topDown, UINT strategy,
                               PlacementRequest* request) = 0;
    virtual void Place(const PlacementRequest& request, UINT64 size, void* privateData) = 0;
    virtual void FreeAllocation(UINT64 handle) = 0;
    virtual void Reset() = 0;
    // 0 stands for none.
    virtual UINT64 FirstAllocation() const = 0;
    virtual UINT64 NextAllocation(UINT64 handle) const = 0;
    virtual UINT64 NextFreeRegionSize(UINT64 handle) const = 0;
    virtual void* PrivateDataOf(UINT64 handle) const = 0;
    virtual void SetPrivateDataOf(UINT64 handle, void* privateData) = 0;
    virtual void AddStats(BlockStats& stats) const = 0;
    virtual void AddDetailedStats(DetailedBlockStats& stats) const = 0;
    // Writes into an object the caller has opened and closes. Every private data is an Allocation.
    virtual void WriteJsonMap(JsonTextWriter& json) const = 0;

    UINT64 Size() const { return m_size; }

protected:
    const HostMemory& Host() const { return m_hostMemory; }
    void SetSize(UINT64 size) { m_size = size; }

private:
    const HostMemory& m_hostMemory;
    UINT64 m_size = 0;
};

// "TotalBytes", "UnusedBytes", "Allocations", "UnusedRanges" and "Suballocations" of one block,
// in address order.
void WriteCoreJsonMap(const vessra::QmbBlockMetadata& core, JsonTextWriter& json);

// The operations both metadata kinds take unchanged from their shared core.
template <typename Core>
class CoreBlockMetadata : public BlockMetadata {
public:
    explicit CoreBlockMetadata(const HostMemory& hostMemory)
        : BlockMetadata(hostMemory), m_core(hostMemory.Core(), kNoGranularity)
    {
    }

    void Init(UINT64 size) override
    {
        SetSize(size);
        m_core.Init(size);
    }
    bool Validate() const override { return m_core.Validate(); }
    size_t AllocationCount() const override { return m_core.AllocationCount(); }
    size_t FreeRegionCount() const override { return m_core.FreeRegionCount(); }
    UINT64 FreeBytes() const override { return m_core.SumFreeSize(); }
    UINT64 OffsetOf(UINT64 handle) const override { return m_core.AllocationOffset(ToCore(handle)); }
    bool IsEmpty() const override { return m_core.IsEmpty(); }
    void DescribeAllocation(UINT64 handle, UINT64& offset, UINT64& size, void*& privateData) const override
    {
        m_core.AllocationInfo(ToCore(handle), offset, size, privateData);
    }
    void FreeAllocation(UINT64 handle) override { m_core.Free(ToCore(handle)); }
    void Reset() override { m_core.Clear(); }
    UINT64 FirstAllocation() const override { return m_core.FirstAllocation(); }
    UINT64 NextAllocation(UINT64 handle) const override { return m_core.NextAllocation(ToCore(handle)); }
    UINT64 NextFreeRegionSize(UINT64 handle) const override { return m_core.NextFreeRegionSize(ToCore(handle)); }
    void* PrivateDataOf(UINT64 handle) const override { return m_core.AllocationUserData(ToCore(handle)); }
    void SetPrivateDataOf(UINT64 handle, void* privateData) override
    {
        m_core.SetAllocationUserData(ToCore(handle), privateData);
    }
    void AddStats(BlockStats& stats) const override { m_core.AddStatistics(stats); }
    void AddDetailedStats(DetailedBlockStats& stats) const override { m_core.AddDetailedStatistics(stats); }
    void WriteJsonMap(JsonTextWriter& json) const override { WriteCoreJsonMap(m_core, json); }

    Core& GetCore() { return m_core; }
    const Core& GetCore() const { return m_core; }

protected:
    // Heaps have no granularity conflicts between resource kinds: granularity 1 switches the
    // core's page table off.
    static constexpr UINT64 kNoGranularity = 1;
    static_assert(sizeof(vessra::QmbAllocHandle) <= sizeof(UINT64));

    static vessra::QmbAllocHandle ToCore(UINT64 handle) { return static_cast<vessra::QmbAllocHandle>(handle); }

    Core m_core;
};

} // namespace D3D12Qa
