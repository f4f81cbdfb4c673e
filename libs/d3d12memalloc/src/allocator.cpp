/*
 * Puts the reference-counted public objects in front of AllocatorState, which does the allocation
 * work. CreateAllocator checks the description, builds the state and then the Allocator that owns
 * it, and runs the state's Init last, when one delete can undo both. When a count reaches 0,
 * Release hands over to ReleaseThis: an Allocator destroys its state and then frees its own
 * memory, while an Allocation goes back through the state it points to.
 */
#include "d3d12memalloc/d3d12qa.h"

#include "allocator_state.h"
#include "host_memory.h"
#include "normal_block.h"

#include <cwchar>

namespace D3D12Qa {

namespace {

constexpr UINT64 kMinBlockSize = 16;
constexpr UINT64 kMaxBlockSize = (UINT64{1} << 40) - 1;

} // namespace

// [IUnknownImpl]

HRESULT STDMETHODCALLTYPE IUnknownImpl::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown)) {
        AddRef();
        *ppvObject = static_cast<IUnknown*>(this);
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE IUnknownImpl::AddRef()
{
    return ++m_refCount;
}

ULONG STDMETHODCALLTYPE IUnknownImpl::Release()
{
    // Kept in a local because ReleaseThis destroys the object, after which m_refCount must not be
    // read.
    const UINT count = --m_refCount;
    if (count == 0) {
        ReleaseThis();
    }
    return count;
}

// [Allocator]

HRESULT CreateAllocator(const AllocatorDesc* pDesc, Allocator** ppAllocator)
{
    if (pDesc == nullptr || ppAllocator == nullptr || pDesc->pDevice == nullptr || pDesc->pAdapter == nullptr) {
        return E_INVALIDARG;
    }
    if (pDesc->PreferredBlockSize != 0 &&
        (pDesc->PreferredBlockSize < kMinBlockSize || pDesc->PreferredBlockSize > kMaxBlockSize)) {
        return E_INVALIDARG;
    }
    const AllocationCallbacks* callbacks = pDesc->pAllocationCallbacks;
    if (callbacks != nullptr && (callbacks->pAllocate == nullptr || callbacks->pFree == nullptr)) {
        return E_INVALIDARG;
    }

    const HostMemory host(callbacks);
    AllocatorState* state = host.New<AllocatorState>(*pDesc);
    if (state == nullptr) {
        return E_OUTOFMEMORY;
    }
    Allocator* allocator = host.New<Allocator>(state);
    if (allocator == nullptr) {
        host.Delete(state);
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = state->Init();
    if (FAILED(hr)) {
        // Deletes the state as well, through ~Allocator; a separate delete of the state here would
        // free it twice.
        host.Delete(allocator);
        *ppAllocator = nullptr;
        return hr;
    }
    *ppAllocator = allocator;
    return S_OK;
}

Allocator::~Allocator()
{
    // The state's own HostMemory is destroyed along with the state, so the delete goes through a
    // separate one.
    const HostMemory host(&m_state->Host().Callbacks());
    host.Delete(m_state);
}

void Allocator::ReleaseThis()
{
    // The state owns the callbacks: keep a copy to free this object after it.
    const AllocationCallbacks callbacks = m_state->Host().Callbacks();
    // The memory came from the callbacks, so the destructor is called by hand and pFree takes the
    // place of operator delete.
    this->~Allocator();
    callbacks.pFree(this, callbacks.pUserData);
}

HRESULT Allocator::CreateResource(const AllocationDesc* pAllocDesc, const D3D12_RESOURCE_DESC* pResourceDesc,
                                  D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* pOptimizedClearValue,
                                  Allocation** ppAllocation, REFIID riidResource, void** ppvResource)
{
    if (pAllocDesc == nullptr || pResourceDesc == nullptr || ppAllocation == nullptr) {
        return E_INVALIDARG;
    }
    return m_state->CreateResource(*pAllocDesc, *pResourceDesc, initialState, pOptimizedClearValue, ppAllocation,
                                   riidResource, ppvResource);
}

// [Allocation]

Allocation::Allocation(AllocatorState* state, UINT64 size) : m_state(state), m_size(size), m_committed{}, m_packed{}
{
    // Stays Unset until an allocating method picks the kind. Released before that, the object has
    // no block, list or heap to give back.
    m_packed.kind = static_cast<UINT>(Kind::Unset);
}

void Allocation::ReleaseThis()
{
    m_state->ReleaseAllocation(this);
}

void Allocation::SetName(const WCHAR* name)
{
    const HostMemory& host = m_state->Host();
    host.Free(m_name);
    m_name = nullptr;
    if (name != nullptr) {
        // Counts the terminator, so the copy includes it: a name of 3 characters takes 4 units. If
        // the memory can't be had, the name stays null and the caller isn't told.
        const size_t length = wcslen(name) + 1;
        m_name = static_cast<WCHAR*>(host.Allocate(length * sizeof(WCHAR), alignof(WCHAR)));
        if (m_name != nullptr) {
            wmemcpy(m_name, name, length);
        }
    }
}

ID3D12Heap* Allocation::GetHeap() const
{
    // The kind tells which member of the union is in use, so it must be checked before either is
    // read.
    switch (GetKind()) {
    case Kind::Placed:
        return m_placed.block->Heap();
    case Kind::OwnHeap:
        return m_committed.ownHeap;
    default:
        return nullptr;
    }
}

void Allocation::SetResourceBits(const D3D12_RESOURCE_DESC& desc)
{
    // The masks match the 24-bit and 9-bit fields of Packed; higher bits are dropped.
    constexpr UINT kFlagBits = 0xFFFFFF;
    constexpr UINT kLayoutBits = 0x1FF;
    m_packed.dimension = static_cast<UINT>(desc.Dimension);
    m_packed.flags = static_cast<UINT>(desc.Flags) & kFlagBits;
    m_packed.layout = static_cast<UINT>(desc.Layout) & kLayoutBits;
}

} // namespace D3D12Qa
