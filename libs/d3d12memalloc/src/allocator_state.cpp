/*
 * Decides where a resource's memory comes from and keeps the accounts for it. CreateResource
 * computes the size, picks the block list and committed list that may serve the request, and tries
 * them in an order that depends on the size; the allocating methods then create the D3D12 objects
 * and fill in an Allocation. ReleaseAllocation is the way back for each kind, and the allocating
 * methods also use it to undo a half-finished allocation. Both directions update counters per
 * memory segment group, from which the budget methods estimate usage between fetches from the
 * adapter. Init must succeed before resources are created, since it builds the block lists.
 */
#include "allocator_state.h"

#include "block_list.h"
#include "heap_flags.h"
#include "normal_block.h"
#include "resource_size.h"

#include <cassert>

namespace D3D12Qa {

namespace {

constexpr UINT kFirstAllocationObjects = 1024;
constexpr UINT kHeapFlagsNotZeroed = 0x1000; // D3D12_HEAP_FLAG_CREATE_NOT_ZEROED
// Tier-1 heap flags by resource kind (buffer, texture, render target or depth-stencil).
constexpr UINT kTier1HeapFlags[] = {
    AllocatorState::kBufferOnlyHeapFlags,
    D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES,
    D3D12_HEAP_FLAG_DENY_BUFFERS | D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES,
};
constexpr UINT kTier1KindCount = 3;
// Three heap types times three resource kinds gives the 9 lists that tier 1 needs; on higher tiers
// just the first 3 slots are filled.
static_assert(AllocatorState::kHeapTypeCount * kTier1KindCount == AllocatorState::kBlockListCount);

// 8/10 of value, rounded down, without overflowing for any value.
UINT64 EightTenths(UINT64 value)
{
    constexpr UINT64 kNumerator = 8;
    constexpr UINT64 kDenominator = 10;
    // Multiplying first could overflow, so quotient and remainder are scaled apart. For 19: 1 * 8
    // = 8, plus 9 * 8 / 10 = 7, gives 15, the same as 15.2 rounded down.
    return value / kDenominator * kNumerator + value % kDenominator * kNumerator / kDenominator;
}

bool IsStandardHeapType(D3D12_HEAP_TYPE heapType)
{
    return heapType == D3D12_HEAP_TYPE_DEFAULT || heapType == D3D12_HEAP_TYPE_UPLOAD ||
           heapType == D3D12_HEAP_TYPE_READBACK;
}

ResourceKind KindOf(const D3D12_RESOURCE_DESC& desc)
{
    // Buffers are settled before the flags are looked at; among textures, either the render target
    // or the depth-stencil flag is enough for the third kind.
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
        return ResourceKind::Buffer;
    }
    if ((desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0) {
        return ResourceKind::RenderTargetOrDepthStencil;
    }
    return ResourceKind::Texture;
}

} // namespace

// Members are initialised in the order the class declares them, not the order written here.
// m_hostMemory must therefore be declared before m_allocationPool, and m_useLocks before
// m_committedLists, which are built from them. The committed lists are indexed by heap type minus
// 1, so their order must stay DEFAULT, UPLOAD, READBACK.
AllocatorState::AllocatorState(const AllocatorDesc& desc)
    : m_useLocks((desc.Flags & ALLOCATOR_FLAG_NO_LOCKING) == 0),
      m_committedOnly((desc.Flags & ALLOCATOR_FLAG_COMMITTED_ONLY) != 0),
      m_msaaCommitted((desc.Flags & ALLOCATOR_FLAG_MSAA_COMMITTED) != 0),
      m_heapsNotZeroed((desc.Flags & ALLOCATOR_FLAG_HEAPS_NOT_ZEROED) != 0), m_device(desc.pDevice),
      m_adapter(desc.pAdapter),
      m_preferredBlockSize(desc.PreferredBlockSize != 0 ? desc.PreferredBlockSize : kDefaultBlockSize),
      m_hostMemory(desc.pAllocationCallbacks), m_allocationPool(m_hostMemory.Core(), kFirstAllocationObjects),
      m_committedLists{{m_useLocks, D3D12_HEAP_TYPE_DEFAULT},
                       {m_useLocks, D3D12_HEAP_TYPE_UPLOAD},
                       {m_useLocks, D3D12_HEAP_TYPE_READBACK}}
{
    // Taken in the constructor rather than in Init, so the destructor can release both without
    // asking how far Init got.
    m_device->AddRef();
    m_adapter->AddRef();
}

AllocatorState::~AllocatorState()
{
    // Allocations keep a raw pointer to this state: all must be gone.
    for (const CommittedList& list : m_committedLists) {
        // Without asserts the loop variable would be unused; the cast below keeps the compiler
        // quiet about it.
        assert(list.Count() == 0 && "allocator released with live committed allocations");
        (void)list;
    }
    // COM heaps hold their own device reference, so the device may go before the blocks.
    if (m_adapter3 != nullptr) {
        m_adapter3->Release();
    }
    m_adapter->Release();
    m_device->Release();
    for (UINT i = kBlockListCount; i-- > 0;) {
        // Slots are null when the resource heap tier needs just 3 lists, or when Init failed
        // before reaching them.
        if (m_blockLists[i] != nullptr) {
            for (size_t b = 0; b < m_blockLists[i]->BlockCount(); ++b) {
                assert(m_blockLists[i]->BlockAt(b).Metadata().IsEmpty() &&
                       "allocator released with live placed allocations");
            }
            m_hostMemory.Delete(m_blockLists[i]);
        }
    }
}

HRESULT AllocatorState::Init()
{
    // IDXGIAdapter3 is optional: without it m_adapter3 stays null and the budget comes from
    // FallbackBudget.
    if (FAILED(m_adapter->QueryInterface(IID_IDXGIAdapter3, reinterpret_cast<void**>(&m_adapter3)))) {
        m_adapter3 = nullptr;
    }
    HRESULT hr = m_adapter->GetDesc(&m_adapterDesc);
    // Init leaves what it has built so far in place on failure; the destructor cleans it up.
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &m_options, sizeof(m_options));
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(m_device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &m_architecture, sizeof(m_architecture)))) {
        // An adapter that can't report its architecture is treated as having separate video
        // memory, so SegmentGroupOf keeps two groups.
        m_architecture.UMA = FALSE;
        m_architecture.CacheCoherentUMA = FALSE;
    }

    const UINT extraFlags = m_heapsNotZeroed ? kHeapFlagsNotZeroed : 0;
    // Tier 1 heaps can't mix buffers, ordinary textures and render targets or depth-stencils, so
    // each heap type gets three lists there. Higher tiers allow the mix and need one list per heap
    // type.
    const bool tier1 = m_options.ResourceHeapTier == D3D12_RESOURCE_HEAP_TIER_1;
    const UINT listCount = tier1 ? kBlockListCount : kHeapTypeCount;
    for (UINT index = 0; index < listCount; ++index) {
        // This layout must match DefaultBlockListIndex. On tier 1, index 4 gives heap type index 4
        // / 3 = 1, which is UPLOAD, and kind 4 % 3 = 1, which is the texture entry of
        // kTier1HeapFlags.
        const UINT heapTypeIndex = tier1 ? index / kTier1KindCount : index;
        const UINT flags = (tier1 ? kTier1HeapFlags[index % kTier1KindCount] : 0) | extraFlags;
        // Heap type values start at 1 for DEFAULT, hence the + 1.
        m_blockLists[index] = m_hostMemory.New<BlockList>(*this, static_cast<D3D12_HEAP_TYPE>(heapTypeIndex + 1),
                                                          flags, m_preferredBlockSize, m_msaaCommitted);
        if (m_blockLists[index] == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    UpdateBudget(); // without a result: the 80 % rule stands in until a fetch succeeds
    return S_OK;
}

// [Budget]

UINT AllocatorState::SegmentGroupOf(const D3D12_HEAP_PROPERTIES& properties) const
{
    // Must come first: with unified memory there is one pool, and everything is counted as local
    // whatever the heap type says.
    if (IsUma()) {
        return kLocalGroup;
    }
    // With an unknown pool the heap type decides: DEFAULT lives in video memory, UPLOAD and
    // READBACK in system memory. With an explicit pool, L1 is the video memory of a separate
    // adapter.
    if (properties.MemoryPoolPreference == D3D12_MEMORY_POOL_UNKNOWN) {
        return properties.Type == D3D12_HEAP_TYPE_DEFAULT ? kLocalGroup : kNonLocalGroup;
    }
    return properties.MemoryPoolPreference == D3D12_MEMORY_POOL_L1 ? kLocalGroup : kNonLocalGroup;
}

UINT AllocatorState::SegmentGroupOf(D3D12_HEAP_TYPE heapType) const
{
    D3D12_HEAP_PROPERTIES properties{};
    properties.Type = heapType;
    return SegmentGroupOf(properties);
}

void AllocatorState::AddBlock(UINT group, UINT64 size)
{
    ++m_counters[group].blockCount;
    m_counters[group].blockBytes += size;
    ++m_operationsSinceFetch;
}

void AllocatorState::RemoveBlock(UINT group, UINT64 size)
{
    // Removal must name the same group and size as the matching AddBlock; otherwise these unsigned
    // counters would wrap below 0.
    assert(m_counters[group].blockCount > 0 && m_counters[group].blockBytes >= size);
    --m_counters[group].blockCount;
    m_counters[group].blockBytes -= size;
    ++m_operationsSinceFetch;
}

void AllocatorState::AddAllocation(UINT group, UINT64 size)
{
    ++m_counters[group].allocationCount;
    m_counters[group].allocationBytes += size;
    ++m_operationsSinceFetch;
}

void AllocatorState::RemoveAllocation(UINT group, UINT64 size)
{
    assert(m_counters[group].allocationCount > 0 && m_counters[group].allocationBytes >= size);
    --m_counters[group].allocationCount;
    m_counters[group].allocationBytes -= size;
    ++m_operationsSinceFetch;
}

HRESULT AllocatorState::UpdateBudget()
{
    if (m_adapter3 == nullptr) {
        return E_NOINTERFACE;
    }
    DXGI_QUERY_VIDEO_MEMORY_INFO info[kSegmentGroupCount] = {};
    // Both queries run before the lock is taken, so threads reading the cached budget don't wait
    // for the adapter.
    const HRESULT results[kSegmentGroupCount] = {
        m_adapter3->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info[kLocalGroup]),
        m_adapter3->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_NON_LOCAL, &info[kNonLocalGroup]),
    };
    if (SUCCEEDED(results[kLocalGroup]) || SUCCEEDED(results[kNonLocalGroup])) {
        vessra::QmbWriteLock lock(m_budgetMutex, m_useLocks);
        for (UINT group = 0; group < kSegmentGroupCount; ++group) {
            // A failed group keeps its last fetch, and the block bytes it extrapolates from.
            if (SUCCEEDED(results[group])) {
                m_cached[group].usage = info[group].CurrentUsage;
                m_cached[group].budget = info[group].Budget;
                // Recorded together with the usage, so FillBudget can later add just the change in
                // block bytes since this moment.
                m_cached[group].blockBytesAtFetch = m_counters[group].blockBytes;
                m_cached[group].fetched = true;
            }
        }
        // Reset if at least one group was fetched. When both fail the count stays as it is, so a
        // later GetBudget tries again.
        m_operationsSinceFetch = 0;
    }
    // Reports a failure if either group failed, the local one first, even though the other group
    // may have been updated.
    return FAILED(results[kLocalGroup]) ? results[kLocalGroup] : results[kNonLocalGroup];
}

UINT64 AllocatorState::FallbackBudget(UINT group) const
{
    // On a UMA adapter the shared system memory is the local memory.
    if (group == kLocalGroup) {
        // For 1000 bytes dedicated and 3000 shared, the local budget is 800 on a separate adapter
        // and 3200 on a UMA one; the non-local budget is then 2400 or 0.
        return EightTenths(m_adapterDesc.DedicatedVideoMemory + (IsUma() ? m_adapterDesc.SharedSystemMemory : 0));
    }
    return IsUma() ? 0 : EightTenths(m_adapterDesc.SharedSystemMemory);
}

void AllocatorState::FillBudget(UINT group, BudgetInfo& info)
{
    const BudgetCounters& counters = m_counters[group];
    info.BlockCount = counters.blockCount;
    info.AllocationCount = counters.allocationCount;
    info.BlockBytes = counters.blockBytes;
    info.AllocationBytes = counters.allocationBytes;
    if (m_adapter3 != nullptr) {
        vessra::QmbReadLock lock(m_budgetMutex, m_useLocks);
        const CachedBudget& cached = m_cached[group];
        if (cached.fetched) {
            // Blocks freed since the fetch can take the extrapolation below 0.
            const UINT64 grown = cached.usage + info.BlockBytes;
            info.UsageBytes = grown > cached.blockBytesAtFetch ? grown - cached.blockBytesAtFetch : 0;
            info.BudgetBytes = cached.budget;
            return;
        }
    }
    // Without a successful fetch the allocator knows just its own blocks, so memory used by others
    // doesn't show here.
    info.UsageBytes = info.BlockBytes;
    info.BudgetBytes = FallbackBudget(group);
}

void AllocatorState::GetBudget(BudgetInfo* local, BudgetInfo* nonLocal)
{
    // One fetch attempt per query: a failing adapter must not stall the caller.
    if (m_adapter3 != nullptr && m_operationsSinceFetch >= kOperationsBeforeFetch) {
        // The result can be ignored: after a failure FillBudget works from the previous fetch or
        // the fallback. The budget lock must not be held here, since UpdateBudget takes it for
        // writing.
        UpdateBudget();
    }
    if (local != nullptr) {
        FillBudget(kLocalGroup, *local);
    }
    if (nonLocal != nullptr) {
        FillBudget(kNonLocalGroup, *nonLocal);
    }
}

void AllocatorState::GetBudgetForHeapType(BudgetInfo& info, D3D12_HEAP_TYPE heapType)
{
    if (!IsStandardHeapType(heapType)) {
        // Leaves info as the caller set it, so callers must initialise it first.
        return;
    }
    // The group the counters use for this heap type: on a UMA adapter every heap is local.
    if (SegmentGroupOf(heapType) == kLocalGroup) {
        GetBudget(&info, nullptr);
    } else {
        GetBudget(nullptr, &info);
    }
}

bool AllocatorState::IsWithinBudget(D3D12_HEAP_TYPE heapType, UINT64 size)
{
    BudgetInfo info{};
    GetBudgetForHeapType(info, heapType);
    // The first test keeps the subtraction from wrapping when usage is already over budget. With
    // budget 1000 and usage 900, a size of 100 fits and 101 doesn't.
    return info.UsageBytes <= info.BudgetBytes && size <= info.BudgetBytes - info.UsageBytes;
}

int AllocatorState::DefaultBlockListIndex(const AllocationDesc& allocDesc, ResourceKind kind) const
{
    // The default lists have fixed heap flags, so a request with extra flags beyond the deny flags
    // can't share their blocks and is left to committed memory.
    if ((allocDesc.ExtraHeapFlags & ~kDenyFlagsMask) != 0) {
        return kNoBlockList;
    }
    const int heapTypeIndex = static_cast<int>(allocDesc.HeapType) - 1;
    if (m_options.ResourceHeapTier >= D3D12_RESOURCE_HEAP_TIER_2) {
        return heapTypeIndex;
    }
    // The inverse of the index split in Init: UPLOAD has heap type index 1, so its three lists
    // start at 1 * 3 = 3, and the kind picks one of them.
    return heapTypeIndex * static_cast<int>(kTier1KindCount) + static_cast<int>(kind) - 1;
}

// [Allocation objects and heaps]

Allocation* AllocatorState::NewAllocation(UINT64 size)
{
    // This lock is taken even with ALLOCATOR_FLAG_NO_LOCKING set. The result is null when the pool
    // can't get memory, which callers must check.
    std::lock_guard<std::mutex> lock(m_poolMutex);
    return m_allocationPool.Alloc(this, size);
}

void AllocatorState::DeleteAllocation(Allocation* allocation)
{
    std::lock_guard<std::mutex> lock(m_poolMutex);
    m_allocationPool.Free(allocation);
}

// On success the caller holds the reference to the new heap and must release it.
HRESULT AllocatorState::CreateHeap(const D3D12_HEAP_DESC& desc, ID3D12Heap** heap)
{
    return m_device->CreateHeap(&desc, IID_ID3D12Heap, reinterpret_cast<void**>(heap));
}

// [Resources]

HRESULT AllocatorState::CreateResource(const AllocationDesc& allocDesc, const D3D12_RESOURCE_DESC& resourceDesc,
                                       D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
                                       Allocation** allocation, REFIID riidResource, void** resource)
{
    *allocation = nullptr;
    // Both outputs are cleared before anything can fail, so early returns leave no stale pointer
    // behind.
    if (resource != nullptr) {
        *resource = nullptr;
    }
    // The size computation, the choice of list and the creation calls all work on this one copy,
    // so they agree on the description.
    D3D12_RESOURCE_DESC desc = resourceDesc;
    D3D12_RESOURCE_ALLOCATION_INFO info{};
    HRESULT hr = ComputeSizeAndAlignment(m_device, desc, info);
    if (FAILED(hr)) {
        return hr;
    }
    // Must stay ahead of the list lookups: a CUSTOM heap type has value 4 and would index past the
    // three committed lists.
    if (!IsStandardHeapType(allocDesc.HeapType)) {
        return E_INVALIDARG;
    }
    CommittedList* committedList = &m_committedLists[allocDesc.HeapType - 1];

    const int listIndex = DefaultBlockListIndex(allocDesc, KindOf(desc));
    BlockList* blockList = listIndex == kNoBlockList ? nullptr : m_blockLists[listIndex];
    bool preferCommitted = false;
    if (blockList != nullptr) {
        // With 64 MiB blocks, a 70 MiB resource can't use a block, one of 40 MiB tries committed
        // memory first and falls back to a block, and one of 20 MiB does it the other way round.
        // Large resources would otherwise leave much of a block hard to fill.
        if (info.SizeInBytes > blockList->PreferredBlockSize()) {
            blockList = nullptr;
        } else {
            preferCommitted = info.SizeInBytes > blockList->PreferredBlockSize() / 2;
        }
    }
    if ((allocDesc.Flags & ALLOCATION_FLAG_FORCE_COMMITTED) != 0 || m_committedOnly) {
        blockList = nullptr;
    }
    // Committed memory is always new memory, so it is ruled out here; the block list receives the
    // same flags through allocDesc.
    if ((allocDesc.Flags & ALLOCATION_FLAG_NO_NEW_MEMORY) != 0) {
        committedList = nullptr;
    }
    if (desc.SampleDesc.Count > 1 && m_msaaCommitted) {
        blockList = nullptr;
    }
    // Conflicting demands end here, such as FORCE_COMMITTED with NO_NEW_MEMORY, or NO_NEW_MEMORY
    // for a resource larger than a block.
    if (blockList == nullptr && committedList == nullptr) {
        return E_INVALIDARG;
    }

    // At least one list is left, so an attempt will replace this value. When both attempts fail,
    // the caller gets the error of the second.
    hr = E_INVALIDARG;
    if (committedList != nullptr && preferCommitted) {
        hr = AllocateCommitted(info.SizeInBytes, *committedList, allocDesc, desc, initialState, clearValue, allocation,
                               riidResource, resource);
        if (SUCCEEDED(hr)) {
            return hr;
        }
    }
    if (blockList != nullptr) {
        hr = AllocatePlaced(*blockList, info.SizeInBytes, info.Alignment, allocDesc, desc, initialState, clearValue,
                            allocation, riidResource, resource);
        if (SUCCEEDED(hr)) {
            return hr;
        }
    }
    if (committedList != nullptr && !preferCommitted) {
        hr = AllocateCommitted(info.SizeInBytes, *committedList, allocDesc, desc, initialState, clearValue, allocation,
                               riidResource, resource);
    }
    return hr;
}

HRESULT AllocatorState::AllocatePlaced(BlockList& list, UINT64 size, UINT64 alignment, const AllocationDesc& allocDesc,
                                       const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES initialState,
                                       const D3D12_CLEAR_VALUE* clearValue, Allocation** allocation,
                                       REFIID riidResource, void** resource)
{
    Allocation* result = nullptr;
    HRESULT hr = list.Allocate(size, alignment, allocDesc, &result);
    if (FAILED(hr)) {
        return hr;
    }
    // The allocation already owns its range in the block at this point; from here on a failure
    // must release it.
    NormalBlock& block = *result->m_placed.block;
    ID3D12Resource* created = nullptr;
    hr = m_device->CreatePlacedResource(block.Heap(), block.Metadata().OffsetOf(result->m_placed.handle),
                                        &resourceDesc, initialState, clearValue, IID_ID3D12Resource,
                                        reinterpret_cast<void**>(&created));
    if (SUCCEEDED(hr) && resource != nullptr) {
        // Gives the caller a reference of its own, separate from created, which the allocation
        // keeps.
        hr = created->QueryInterface(riidResource, resource);
    }
    if (FAILED(hr)) {
        // The resource is released by hand because m_resource is still null, so ReleaseAllocation
        // won't release it a second time. It goes before the range does, so nothing else can be
        // given that memory while the resource exists.
        if (created != nullptr) {
            created->Release();
        }
        result->Release(); // frees the range
        return hr;
    }
    result->m_resource = created;
    result->SetResourceBits(resourceDesc);
    *allocation = result;
    return S_OK;
}

HRESULT AllocatorState::AllocateCommitted(UINT64 size, CommittedList& list, const AllocationDesc& allocDesc,
                                          const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES initialState,
                                          const D3D12_CLEAR_VALUE* clearValue, Allocation** allocation,
                                          REFIID riidResource, void** resource)
{
    if ((allocDesc.Flags & ALLOCATION_FLAG_OWN_HEAP) != 0) {
        return AllocateOwnHeap(size, list, allocDesc, resourceDesc, initialState, clearValue, allocation, riidResource,
                               resource);
    }
    // Failing here isn't final for the request: CreateResource may still place the resource in a
    // block if it hasn't tried that yet.
    if ((allocDesc.Flags & ALLOCATION_FLAG_BUDGET_CHECKED) != 0 && !IsWithinBudget(list.HeapType(), size)) {
        return E_OUTOFMEMORY;
    }
    D3D12_HEAP_PROPERTIES properties{};
    properties.Type = list.HeapType();
    // Deny flags describe heaps; a committed resource has no say in what shares its memory.
    D3D12_HEAP_DESC flagsRecord{};
    SetHeapFlags(flagsRecord, allocDesc.ExtraHeapFlags & ~kDenyFlagsMask);
    const D3D12_HEAP_FLAGS heapFlags = flagsRecord.Flags;
    ID3D12Resource* created = nullptr;
    HRESULT hr = m_device->CreateCommittedResource(&properties, heapFlags, &resourceDesc, initialState, clearValue,
                                                   IID_ID3D12Resource, reinterpret_cast<void**>(&created));
    if (FAILED(hr)) {
        return hr;
    }
    if (resource != nullptr) {
        hr = created->QueryInterface(riidResource, resource);
        if (FAILED(hr)) {
            created->Release();
            return hr;
        }
    }
    // Created last, so the earlier failures have no allocation object to undo. If it fails, two
    // references must go: the caller's, already written to *resource, and the one in created.
    Allocation* result = NewAllocation(size);
    if (result == nullptr) {
        if (resource != nullptr) {
            static_cast<IUnknown*>(*resource)->Release();
            *resource = nullptr;
        }
        created->Release();
        return E_OUTOFMEMORY;
    }
    result->m_packed.kind = static_cast<UINT>(Allocation::Kind::Committed);
    result->m_resource = created;
    result->m_privateData = allocDesc.pPrivateData;
    // A null heap tells ReleaseAllocation that the memory goes away with the resource itself.
    result->m_committed.ownHeap = nullptr;
    result->SetResourceBits(resourceDesc);
    list.Register(result);
    const UINT group = SegmentGroupOf(list.HeapType());
    // Committed memory counts as a block holding exactly one allocation, so both pairs of counters
    // grow by size; ReleaseAllocation takes both back.
    AddBlock(group, size);
    AddAllocation(group, size);
    *allocation = result;
    return S_OK;
}

HRESULT AllocatorState::AllocateOwnHeap(UINT64 size, CommittedList& list, const AllocationDesc& allocDesc,
                                        const D3D12_RESOURCE_DESC& resourceDesc, D3D12_RESOURCE_STATES initialState,
                                        const D3D12_CLEAR_VALUE* clearValue, Allocation** allocation,
                                        REFIID riidResource, void** resource)
{
    if ((allocDesc.Flags & ALLOCATION_FLAG_BUDGET_CHECKED) != 0 && !IsWithinBudget(list.HeapType(), size)) {
        return E_OUTOFMEMORY;
    }
    D3D12_HEAP_DESC heapDesc{};
    heapDesc.SizeInBytes = size;
    heapDesc.Properties.Type = list.HeapType();
    const bool bufferOnly = (allocDesc.ExtraHeapFlags & kBufferOnlyHeapFlags) == kBufferOnlyHeapFlags;
    heapDesc.Alignment = m_msaaCommitted || bufferOnly ? kSmallHeapAlignment : kLargeHeapAlignment;
    SetHeapFlags(heapDesc, allocDesc.ExtraHeapFlags);
    ID3D12Heap* heap = nullptr;
    HRESULT hr = CreateHeap(heapDesc, &heap);
    if (FAILED(hr)) {
        return hr;
    }
    Allocation* result = NewAllocation(size);
    // The heap has no owner yet, so it is released directly. Once ownHeap is set below, releasing
    // the allocation does that.
    if (result == nullptr) {
        heap->Release();
        return E_OUTOFMEMORY;
    }
    result->m_packed.kind = static_cast<UINT>(Allocation::Kind::OwnHeap);
    result->m_committed.ownHeap = heap;
    result->m_privateData = allocDesc.pPrivateData;
    // Registering and counting happen before the resource is created, so the failure path can undo
    // everything with one Release. ReleaseAllocation unregisters and subtracts without asking, and
    // would upset the list and the counters if this came later.
    list.Register(result);
    const UINT group = SegmentGroupOf(list.HeapType());
    AddBlock(group, size);
    AddAllocation(group, size);

    ID3D12Resource* created = nullptr;
    // Offset 0, because the heap holds this one resource and nothing else.
    hr = m_device->CreatePlacedResource(heap, 0, &resourceDesc, initialState, clearValue, IID_ID3D12Resource,
                                        reinterpret_cast<void**>(&created));
    if (SUCCEEDED(hr) && resource != nullptr) {
        hr = created->QueryInterface(riidResource, resource);
    }
    if (FAILED(hr)) {
        if (created != nullptr) {
            created->Release();
        }
        result->Release(); // unregisters, leaves the counters and releases the heap
        return hr;
    }
    // Stored after the last step that can fail; until then the failure path above is responsible
    // for created.
    result->m_resource = created;
    result->SetResourceBits(resourceDesc);
    *allocation = result;
    return S_OK;
}

void AllocatorState::ReleaseAllocation(Allocation* allocation)
{
    // The resource goes before the memory under it, which may then be reused or released. It is
    // null when creation failed and the allocating method is backing out.
    if (allocation->m_resource != nullptr) {
        allocation->m_resource->Release();
        allocation->m_resource = nullptr;
    }
    const UINT64 size = allocation->m_size;
    switch (allocation->GetKind()) {
    case Allocation::Kind::Placed: {
        NormalBlock& block = *allocation->m_placed.block;
        // Block counters are left alone, since the block outlives a single allocation. The group
        // is read from the block before Free, after which this method no longer touches the block.
        RemoveAllocation(SegmentGroupOf(block.HeapProperties()), size);
        block.List().Free(allocation);
        break;
    }
    case Allocation::Kind::Committed:
    case Allocation::Kind::OwnHeap: {
        CommittedList& list = *allocation->m_committed.list;
        // Must happen while the object still exists, because the list links run through the
        // allocation itself.
        list.Unregister(allocation);
        const UINT group = SegmentGroupOf(list.HeapType());
        RemoveAllocation(group, size);
        RemoveBlock(group, size);
        // Set for own-heap allocations and null for committed ones, which lets both kinds share
        // this path.
        if (allocation->m_committed.ownHeap != nullptr) {
            allocation->m_committed.ownHeap->Release();
        }
        break;
    }
    case Allocation::Kind::Unset:
        break;
    }
    // The name is separate host memory that the pool knows nothing about, so it is freed before
    // the object returns to the pool. After DeleteAllocation the pointer must not be used.
    m_hostMemory.Free(allocation->m_name);
    allocation->m_name = nullptr;
    DeleteAllocation(allocation);
}

} // namespace D3D12Qa
