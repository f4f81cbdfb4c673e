#pragma once
// Direct3D 12 memory allocator: places resources in shared heaps or gives them committed memory,
// within the adapter's memory budget. Allocator and allocations are reference-counted COM-style
// objects; all allocations must be released before the allocator.
#include "d3d12memalloc/dxgi_adapter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace D3D12Qa {

// Allocator flags (AllocatorDesc::Flags).
constexpr UINT ALLOCATOR_FLAG_NONE = 0x0;
constexpr UINT ALLOCATOR_FLAG_NO_LOCKING = 0x1;
constexpr UINT ALLOCATOR_FLAG_COMMITTED_ONLY = 0x2;
constexpr UINT ALLOCATOR_FLAG_HEAPS_NOT_ZEROED = 0x4;
constexpr UINT ALLOCATOR_FLAG_MSAA_COMMITTED = 0x8;

// Allocation flags (AllocationDesc::Flags).
constexpr UINT ALLOCATION_FLAG_NONE = 0x0;
constexpr UINT ALLOCATION_FLAG_FORCE_COMMITTED = 0x1;
constexpr UINT ALLOCATION_FLAG_NO_NEW_MEMORY = 0x2;
constexpr UINT ALLOCATION_FLAG_BUDGET_CHECKED = 0x4;
constexpr UINT ALLOCATION_FLAG_TOP_DOWN = 0x8;
constexpr UINT ALLOCATION_FLAG_OWN_HEAP = 0x10;
constexpr UINT ALLOCATION_FLAG_SEARCH_LOWEST_OFFSET = 0x4000;
constexpr UINT ALLOCATION_FLAG_SEARCH_TIGHTEST = 0x10000;
constexpr UINT ALLOCATION_FLAG_SEARCH_FASTEST = 0x20000;
constexpr UINT ALLOCATION_FLAG_STRATEGY_MASK = 0x34000;

// Host memory for the allocator's own records. When given, both functions must be set.
struct AllocationCallbacks {
    void* (*pAllocate)(size_t size, size_t alignment, void* pUserData);
    void (*pFree)(void* pMemory, void* pUserData);
    void* pUserData;
};

struct AllocatorDesc {
    UINT Flags;
    ID3D12Device* pDevice;
    UINT64 PreferredBlockSize; // 0: 64 MiB; else 16 to 2^40 - 1
    const AllocationCallbacks* pAllocationCallbacks; // null: the system's aligned allocator
    IDXGIAdapter* pAdapter;
};

struct AllocationDesc {
    UINT Flags;
    D3D12_HEAP_TYPE HeapType; // DEFAULT, UPLOAD or READBACK
    UINT ExtraHeapFlags; // D3D12_HEAP_FLAGS
    void* CustomPool; // no pools exist: always null
    void* pPrivateData;
};

struct BudgetInfo {
    UINT BlockCount;
    UINT AllocationCount;
    UINT64 BlockBytes;
    UINT64 AllocationBytes;
    UINT64 UsageBytes;
    UINT64 BudgetBytes;
};

class AllocatorState;
class BlockList;
class CommittedList;
class NormalBlock;

// IUnknown shared by the allocator and its allocations: the last Release calls ReleaseThis.
class IUnknownImpl : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    virtual ~IUnknownImpl() = default;

protected:
    IUnknownImpl() = default;
    IUnknownImpl(const IUnknownImpl&) = delete;
    IUnknownImpl& operator=(const IUnknownImpl&) = delete;
    virtual void ReleaseThis() = 0;

private:
    std::atomic<UINT> m_refCount{1};
};

class Allocation final : public IUnknownImpl {
public:
    enum class Kind : UINT { Committed = 0, Placed = 1, OwnHeap = 2, Unset = 3 };

    // Names the allocation (not the resource); null clears the name.
    void SetName(const WCHAR* name);
    const WCHAR* GetName() const { return m_name; }
    // The block's heap, the own heap, or null for committed memory. No reference is added.
    ID3D12Heap* GetHeap() const;
    UINT64 GetSize() const { return m_size; }
    void* GetPrivateData() const { return m_privateData; }
    Kind GetKind() const { return static_cast<Kind>(m_packed.kind); }
    D3D12_RESOURCE_DIMENSION GetResourceDimension() const
    {
        return static_cast<D3D12_RESOURCE_DIMENSION>(m_packed.dimension);
    }
    D3D12_RESOURCE_FLAGS GetResourceFlags() const { return static_cast<D3D12_RESOURCE_FLAGS>(m_packed.flags); }
    D3D12_TEXTURE_LAYOUT GetTextureLayout() const { return static_cast<D3D12_TEXTURE_LAYOUT>(m_packed.layout); }

    // Objects come from the allocator's pool only.
    Allocation(AllocatorState* state, UINT64 size);
    ~Allocation() override = default;

protected:
    void ReleaseThis() override;

private:
    friend class AllocatorState;
    friend class BlockList;
    friend class CommittedList;
    friend class BlockMetadata_Linear;

    void SetResourceBits(const D3D12_RESOURCE_DESC& desc);

    AllocatorState* m_state;
    UINT64 m_size;
    ID3D12Resource* m_resource = nullptr;
    void* m_privateData = nullptr;
    WCHAR* m_name = nullptr;
    union {
        struct {
            CommittedList* list;
            Allocation* prev;
            Allocation* next;
            ID3D12Heap* ownHeap; // own-heap allocations only
        } m_committed;
        struct {
            UINT64 handle;
            NormalBlock* block;
        } m_placed;
    };
    struct Packed {
        UINT kind : 2;
        UINT dimension : 3;
        UINT flags : 24;
        UINT layout : 9;
    } m_packed;
};

class Allocator final : public IUnknownImpl {
public:
    // Creates a resource and the allocation that owns its memory. ppvResource may be null; when
    // given it receives a reference of its own to the resource, queried for riidResource.
    HRESULT CreateResource(const AllocationDesc* pAllocDesc, const D3D12_RESOURCE_DESC* pResourceDesc,
                           D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                           Allocation** ppAllocation, REFIID riidResource, void** ppvResource);

    // The private state, for the library's own sources and its tests.
    AllocatorState* GetState() const { return m_state; }

    explicit Allocator(AllocatorState* state) : m_state(state) {}
    ~Allocator() override;

protected:
    void ReleaseThis() override;

private:
    AllocatorState* m_state;
};

// S_OK with a new allocator (reference count 1); E_INVALIDARG with *ppAllocator untouched for a
// bad description; the initialisation's failure with *ppAllocator null otherwise.
HRESULT CreateAllocator(const AllocatorDesc* pDesc, Allocator** ppAllocator);

} // namespace D3D12Qa
