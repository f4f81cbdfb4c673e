/*
 * Holds what the block lists and committed lists share: the device, the host memory callbacks, the
 * counters and the pool of allocation records. CreateResource is the entry for requests, and the
 * private Allocate functions stand for its three routes: a range in a BlockList's heap, a
 * committed resource, or a heap of its own, the last two tied to a CommittedList. Block lists call
 * back into this class to read the budget, to obtain a record and to book the bytes they hand out.
 * Init is a separate step after construction because a constructor cannot return an HRESULT.
 */
#pragma once
// The allocator's private state: block lists by heap type and resource kind, committed lists,
// budget accounting and the pool of allocation objects.
#include "committed_list.h"
#include "host_memory.h"

#include "vkmemalloc/src/pool_allocator.h"
#include "vkmemalloc/src/qmb_mutex.h"

#include <atomic>
#include <mutex>

namespace D3D12Qa {

class BlockList;

enum class ResourceKind : UINT { Buffer = 1, Texture = 2, RenderTargetOrDepthStencil = 3 };

// Per memory segment group.
struct BudgetCounters {
    // Each counter is atomic by itself but the four are not updated as one, so a reader may see a
    // new blockCount next to an old blockBytes.
    std::atomic<UINT> blockCount{0};
    std::atomic<UINT> allocationCount{0};
    std::atomic<uint64_t> blockBytes{0};
    std::atomic<uint64_t> allocationBytes{0};
};

class AllocatorState {
public:
    // Group numbers index m_counters and m_cached directly, so they must stay below
    // kSegmentGroupCount.
    static constexpr UINT kLocalGroup = 0;
    static constexpr UINT kNonLocalGroup = 1;
    static constexpr UINT kSegmentGroupCount = 2;
    static constexpr UINT kHeapTypeCount = 3;      // DEFAULT, UPLOAD, READBACK
    // Must equal kHeapTypeCount times the three resource kinds, 3 * 3 = 9, since it sizes
    // m_blockLists.
    static constexpr UINT kBlockListCount = 9;     // tier 1: three resource kinds per heap type
    // 64 MiB. By the halving rule in BlockList, a list of this size starts with a block of 8 MiB
    // when requests are small.
    static constexpr UINT kDefaultBlockSize = 64u << 20;
    static constexpr UINT kOperationsBeforeFetch = 30;
    // Negative so that it can't be mistaken for a list index; test for it before calling
    // BlockListAt, which does no range check.
    static constexpr int kNoBlockList = -1;
    // Heap flags of the tier-1 lists by resource kind.
    static constexpr UINT kBufferOnlyHeapFlags =
        D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES | D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES;
    // All the deny bits together; kBufferOnlyHeapFlags is this mask without DENY_BUFFERS.
    static constexpr UINT kDenyFlagsMask = D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES |
                                           D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES;
    // 64 KiB and 4 MiB. Direct3D 12 asks for the larger one only where a heap may hold MSAA
    // textures, and BlockList::HeapAlignment chooses between the two.
    static constexpr UINT64 kSmallHeapAlignment = 65536;
    static constexpr UINT64 kLargeHeapAlignment = 4u << 20;

    explicit AllocatorState(const AllocatorDesc& desc);
    ~AllocatorState();
    AllocatorState(const AllocatorState&) = delete;
    AllocatorState& operator=(const AllocatorState&) = delete;

    HRESULT Init();

    HRESULT CreateResource(const AllocationDesc& allocDesc, const D3D12_RESOURCE_DESC& resourceDesc,
                           D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                           Allocation** allocation, REFIID riidResource, void** resource);
    // Allocation::ReleaseThis.
    void ReleaseAllocation(Allocation* allocation);

    // Budgets. Either record may be null.
    void GetBudget(BudgetInfo* local, BudgetInfo* nonLocal);
    // Leaves the record untouched for a heap type other than DEFAULT, UPLOAD and READBACK.
    void GetBudgetForHeapType(BudgetInfo& info, D3D12_HEAP_TYPE heapType);
    HRESULT UpdateBudget();
    bool IsWithinBudget(D3D12_HEAP_TYPE heapType, UINT64 size);
    UINT SegmentGroupOf(const D3D12_HEAP_PROPERTIES& properties) const;
    UINT SegmentGroupOf(D3D12_HEAP_TYPE heapType) const;
    // Signed because the result can be kNoBlockList.
    int DefaultBlockListIndex(const AllocationDesc& allocDesc, ResourceKind kind) const;

    void AddBlock(UINT group, UINT64 size);
    void RemoveBlock(UINT group, UINT64 size);
    // Add and Remove must be paired with the same group and size: the counters are unsigned, so
    // removing more than was added wraps to a huge value.
    void AddAllocation(UINT group, UINT64 size);
    void RemoveAllocation(UINT group, UINT64 size);

    // Null when the host callbacks give no memory.
    Allocation* NewAllocation(UINT64 size);
    void DeleteAllocation(Allocation* allocation);
    HRESULT CreateHeap(const D3D12_HEAP_DESC& desc, ID3D12Heap** heap);

    const HostMemory& Host() const { return m_hostMemory; }
    ID3D12Device* Device() const { return m_device; }
    bool UseLocks() const { return m_useLocks; }
    bool IsUma() const { return m_architecture.UMA != FALSE; }
    D3D12_RESOURCE_HEAP_TIER ResourceHeapTier() const { return m_options.ResourceHeapTier; }
    UINT64 PreferredBlockSize() const { return m_preferredBlockSize; }
    // Null where the heap tier has no such list.
    BlockList* BlockListAt(UINT index) const { return m_blockLists[index]; }
    // heapType must be DEFAULT, UPLOAD or READBACK, whose values 1 to 3 give the indices 0 to 2;
    // CUSTOM is 4 and would read past the array.
    const CommittedList& CommittedListOf(D3D12_HEAP_TYPE heapType) const { return m_committedLists[heapType - 1]; }
    const BudgetCounters& Counters(UINT group) const { return m_counters[group]; }

private:
    struct CachedBudget {
        UINT64 usage = 0;
        UINT64 budget = 0;
        UINT64 blockBytesAtFetch = 0;
        bool fetched = false;
    };

    void FillBudget(UINT group, BudgetInfo& info);
    UINT64 FallbackBudget(UINT group) const;
    HRESULT AllocatePlaced(BlockList& list, UINT64 size, UINT64 alignment, const AllocationDesc& allocDesc,
                           const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES initialState,
                           const D3D12_CLEAR_VALUE* clearValue, Allocation** allocation, REFIID riidResource,
                           void** resource);
    HRESULT AllocateCommitted(UINT64 size, CommittedList& list, const AllocationDesc& allocDesc,
                              const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES initialState,
                              const D3D12_CLEAR_VALUE* clearValue, Allocation** allocation, REFIID riidResource,
                              void** resource);
    HRESULT AllocateOwnHeap(UINT64 size, CommittedList& list, const AllocationDesc& allocDesc,
                            const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES initialState,
                            const D3D12_CLEAR_VALUE* clearValue, Allocation** allocation, REFIID riidResource,
                            void** resource);

    // Budget accounting.
    BudgetCounters m_counters[kSegmentGroupCount];
    std::atomic<UINT> m_operationsSinceFetch{0};
    vessra::QmbRwMutex m_budgetMutex;
    CachedBudget m_cached[kSegmentGroupCount];

    bool m_useLocks;
    bool m_committedOnly;
    bool m_msaaCommitted;
    bool m_heapsNotZeroed;

    ID3D12Device* m_device;
    IDXGIAdapter* m_adapter;
    // The DXGI interface that offers QueryVideoMemoryInfo; null until one is obtained.
    IDXGIAdapter3* m_adapter3 = nullptr;
    UINT64 m_preferredBlockSize;
    // Declared ahead of the pool and the lists, so it is constructed before them and destroyed
    // after them.
    HostMemory m_hostMemory;
    DXGI_ADAPTER_DESC m_adapterDesc{};
    D3D12_FEATURE_DATA_D3D12_OPTIONS m_options{};
    D3D12_FEATURE_DATA_ARCHITECTURE m_architecture{};

    std::mutex m_poolMutex; // always locks, even without the slim reader/writer locks
    vessra::QmbPoolAllocator<Allocation> m_allocationPool;

    // Raw pointers: the end of this array's life does not destroy the lists. A BlockList's
    // destructor deletes its blocks through Host(), so it has to run while m_hostMemory is still
    // alive.
    BlockList* m_blockLists[kBlockListCount] = {};
    CommittedList m_committedLists[kHeapTypeCount];
};

} // namespace D3D12Qa
