/*
 * Stands in for a Direct3D 12 device and a DXGI adapter with plain host objects and records what
 * the caller asks of them. Creation calls log their arguments, run the checks and failure hooks
 * they have, and add the new object to the device's live list. The last Release of a heap or
 * resource goes back to the device, which unlists and frees it. A placed resource holds its heap
 * and both hold the device, so teardown runs in that order. Counting callbacks keep similar books
 * for host memory.
 */
#include "fake_d3d12.h"

#include "heap_flags.h"

#include <algorithm>
#include <cstdlib>

namespace D3D12Qa::test {

namespace {

constexpr UINT64 kPage = 65536;
constexpr UINT64 kSmallPage = 4096;
constexpr UINT64 kBytesPerTexel = 4;

UINT64 RoundUp(UINT64 value, UINT64 alignment)
{
    // The alignment must not be zero but need not be a power of two. Exact multiples stay as they
    // are: 65536 remains, 65537 becomes 131072.
    return (value + alignment - 1) / alignment * alignment;
}

bool IsRtDs(const D3D12_RESOURCE_DESC& desc)
{
    return (desc.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL)) != 0;
}

} // namespace

// [Heap]

FakeHeap::FakeHeap(FakeDevice& device, const D3D12_HEAP_DESC& desc) : m_device(device), m_desc(desc)
{
    m_device.AddRef();
}

HRESULT STDMETHODCALLTYPE FakeHeap::QueryInterface(REFIID riid, void** object)
{
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ID3D12Heap)) {
        AddRef();
        *object = this;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeHeap::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) {
        // Copied first, because OnHeapDestroyed frees this object and m_device cannot be read
        // afterwards; count is a local for the same reason.
        FakeDevice& device = m_device;
        device.OnHeapDestroyed(this);
        device.Release();
    }
    return count;
}

// [Resource]

FakeResource::FakeResource(FakeDevice& device, FakeHeap* heap, UINT64 offset, UINT64 size,
                           const D3D12_RESOURCE_DESC& desc)
    : m_device(device), m_heap(heap), m_offset(offset), m_size(size), m_desc(desc)
{
    m_device.AddRef();
    // A placed resource keeps its heap alive even after the caller has released the heap; a
    // committed one has no heap.
    if (m_heap != nullptr) {
        m_heap->AddRef();
    }
}

HRESULT STDMETHODCALLTYPE FakeResource::QueryInterface(REFIID riid, void** object)
{
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ID3D12Resource) ||
        IsEqualGUID(riid, IID_ID3D12Pageable)) {
        AddRef();
        *object = this;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE FakeResource::Release()
{
    const ULONG count = --m_refCount;
    if (count == 0) {
        FakeDevice& device = m_device;
        FakeHeap* heap = m_heap;
        device.OnResourceDestroyed(this);
        if (heap != nullptr) {
            // This may destroy the heap, which calls back into the device, so the resource gives
            // up its own device reference only afterwards.
            heap->Release();
        }
        device.Release();
    }
    return count;
}

// [Device]

FakeDevice::FakeDevice() = default;

HRESULT STDMETHODCALLTYPE FakeDevice::QueryInterface(REFIID riid, void** object)
{
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ID3D12Device)) {
        AddRef();
        *object = this;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE FakeDevice::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size)
{
    switch (feature) {
    case D3D12_FEATURE_D3D12_OPTIONS: {
        // The size is tested before the failure switch, so a wrong size gives E_INVALIDARG even
        // when a failure is set.
        if (size != sizeof(D3D12_FEATURE_DATA_D3D12_OPTIONS)) {
            return E_INVALIDARG;
        }
        if (failOptions) {
            return E_FAIL;
        }
        auto* options = static_cast<D3D12_FEATURE_DATA_D3D12_OPTIONS*>(data);
        *options = {};
        options->ResourceHeapTier = tier;
        return S_OK;
    }
    case D3D12_FEATURE_ARCHITECTURE: {
        if (size != sizeof(D3D12_FEATURE_DATA_ARCHITECTURE)) {
            return E_INVALIDARG;
        }
        if (failArchitecture) {
            return E_FAIL;
        }
        auto* architecture = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE*>(data);
        *architecture = {};
        architecture->UMA = uma;
        architecture->CacheCoherentUMA = uma;
        return S_OK;
    }
    default:
        return E_INVALIDARG;
    }
}

D3D12_RESOURCE_ALLOCATION_INFO FakeDevice::DefaultAllocationInfo(const D3D12_RESOURCE_DESC& desc)
{
    if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
        return {RoundUp(desc.Width, kPage), kPage};
    }
    // Width is 64 bits wide and comes first, so the whole product is computed in 64 bits. Format
    // and mip levels are ignored, and a sample count of 0 counts as one. A single-layer 256 x 256
    // texture gives 262144 bytes, four pages.
    const UINT64 bytes = desc.Width * desc.Height * desc.DepthOrArraySize * kBytesPerTexel *
                         std::max<UINT>(desc.SampleDesc.Count, 1);
    // The small alignment must be asked for and the texture must fit one page: 64 x 64 texels take
    // 16384 bytes here instead of 65536. Larger textures fall back to 64 KiB.
    if (desc.Alignment == kSmallPage && bytes <= kPage) {
        return {RoundUp(bytes, kSmallPage), kSmallPage};
    }
    return {RoundUp(bytes, kPage), kPage};
}

D3D12_RESOURCE_ALLOCATION_INFO* STDMETHODCALLTYPE FakeDevice::GetResourceAllocationInfo(
    D3D12_RESOURCE_ALLOCATION_INFO* ret, UINT, UINT count, const D3D12_RESOURCE_DESC* descs)
{
    // A count other than one gets UINT64_MAX as its size, the way Direct3D 12 reports an invalid
    // request.
    ++allocationInfoCalls;
    *ret = count == 1 ? allocationInfo(descs[0]) : D3D12_RESOURCE_ALLOCATION_INFO{UINT64_MAX, kPage};
    return ret;
}

HRESULT STDMETHODCALLTYPE FakeDevice::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Counted and logged before the checks, so refused requests show up as well.
    ++createHeapCalls;
    heapDescs.push_back(*desc);
    *heap = nullptr;
    // An alignment of 0 is refused too; callers must spell out 64 KiB or 4 MiB.
    if (!IsEqualGUID(riid, IID_ID3D12Heap) || desc->SizeInBytes == 0 ||
        (desc->Alignment != kPage && desc->Alignment != (UINT64{4} << 20))) {
        return E_INVALIDARG;
    }
    if (failHeap && failHeap(*desc)) {
        return E_OUTOFMEMORY;
    }
    // The test's own allocation, released by the last Release.
    auto* created = static_cast<FakeHeap*>(std::malloc(sizeof(FakeHeap)));
    ::new (created) FakeHeap(*this, *desc);
    m_heaps.push_back(created);
    *heap = created;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeDevice::CreatePlacedResource(ID3D12Heap* heap, UINT64 offset,
                                                           const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES,
                                                           const D3D12_CLEAR_VALUE*, REFIID riid, void** resource)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    *resource = nullptr;
    auto* fakeHeap = static_cast<FakeHeap*>(heap);
    placedCalls.push_back({fakeHeap, offset, desc->Alignment});
    // The injected failure comes before the checks, so it adds no violation.
    if (failPlaced && failPlaced()) {
        return E_OUTOFMEMORY;
    }
    const D3D12_RESOURCE_ALLOCATION_INFO info = allocationInfo(*desc);
    const D3D12_HEAP_DESC& heapDesc = fakeHeap->Desc();
    const UINT64 alignment = desc->Alignment != 0 ? desc->Alignment : kPage;
    const char* violation = nullptr;
    // Only the first broken rule is recorded, in the order alignment, bounds, heap flags, overlap.
    // The bounds test compares the offset with the heap size first, so the subtraction cannot
    // wrap: at offset 983040 in a 1 MiB heap 65536 bytes remain, and a request of exactly that
    // passes.
    if (offset % alignment != 0) {
        violation = "misaligned placement";
    } else if (offset > heapDesc.SizeInBytes || info.SizeInBytes > heapDesc.SizeInBytes - offset) {
        violation = "placement beyond its heap";
    } else if (desc->Dimension == D3D12_RESOURCE_DIMENSION_BUFFER
                   ? (HeapFlagsOf(heapDesc) & D3D12_HEAP_FLAG_DENY_BUFFERS) != 0
                   : (HeapFlagsOf(heapDesc) & (IsRtDs(*desc) ? D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES
                                                      : D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES)) != 0) {
        violation = "resource kind denied by the heap flags";
    } else {
        // Ranges are half-open, so a resource ending at 65536 and one starting there do not
        // collide. Released resources have left the list and committed ones have no heap, so
        // neither can match.
        for (const FakeResource* other : m_resources) {
            if (other->Heap() == fakeHeap && offset < other->Offset() + other->Size() &&
                other->Offset() < offset + info.SizeInBytes) {
                violation = "placement overlaps a live resource";
                break;
            }
        }
    }
    if (violation != nullptr) {
        violations.push_back(violation);
        return E_INVALIDARG;
    }
    auto* created = static_cast<FakeResource*>(std::malloc(sizeof(FakeResource)));
    ::new (created) FakeResource(*this, fakeHeap, offset, info.SizeInBytes, *desc);
    // Listed before the query, because an unsupported riid lets the Release below destroy the
    // object, and OnResourceDestroyed has to find it in the list.
    m_resources.push_back(created);
    const HRESULT hr = created->QueryInterface(riid, resource);
    // Drops the creation reference and leaves the one from QueryInterface to the caller. If the
    // query failed this was the last one, and OnResourceDestroyed locks m_mutex again on the same
    // thread, hence the recursive mutex.
    created->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE FakeDevice::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* properties,
                                                              D3D12_HEAP_FLAGS flags, const D3D12_RESOURCE_DESC* desc,
                                                              D3D12_RESOURCE_STATES, const D3D12_CLEAR_VALUE*,
                                                              REFIID riid, void** resource)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ++committedCalls;
    committedCallRecords.push_back({properties->Type, flags, desc->Alignment});
    *resource = nullptr;
    if (failCommitted) {
        return E_OUTOFMEMORY;
    }
    // The null heap marks the resource as committed; LiveCommittedBytes relies on it.
    auto* created = static_cast<FakeResource*>(std::malloc(sizeof(FakeResource)));
    ::new (created) FakeResource(*this, nullptr, 0, allocationInfo(*desc).SizeInBytes, *desc);
    m_resources.push_back(created);
    const HRESULT hr = created->QueryInterface(riid, resource);
    created->Release();
    return hr;
}

void FakeDevice::OnHeapDestroyed(FakeHeap* heap)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_heaps.erase(std::find(m_heaps.begin(), m_heaps.end(), heap));
    // Pairs with malloc and placement new in CreateHeap, which delete would not match.
    heap->~FakeHeap();
    std::free(heap);
}

void FakeDevice::OnResourceDestroyed(FakeResource* resource)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_resources.erase(std::find(m_resources.begin(), m_resources.end(), resource));
    resource->~FakeResource();
    std::free(resource);
}

size_t FakeDevice::LiveHeapCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_heaps.size();
}

size_t FakeDevice::LiveResourceCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_resources.size();
}

UINT64 FakeDevice::LiveHeapBytes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UINT64 bytes = 0;
    for (const FakeHeap* heap : m_heaps) {
        bytes += heap->Desc().SizeInBytes;
    }
    return bytes;
}

UINT64 FakeDevice::LiveCommittedBytes() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    UINT64 bytes = 0;
    for (const FakeResource* resource : m_resources) {
        // Placed resources count as 0 because their bytes lie inside a heap, so adding
        // LiveHeapBytes gives a total that counts nothing twice.
        bytes += resource->Heap() == nullptr ? resource->Size() : 0;
    }
    return bytes;
}

// [Adapter]

HRESULT STDMETHODCALLTYPE FakeAdapter::QueryInterface(REFIID riid, void** object)
{
    // With offerAdapter3 off, a query for IDXGIAdapter3 fails while the plain adapter interface
    // still answers.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDXGIObject) ||
        IsEqualGUID(riid, IID_IDXGIAdapter) || (offerAdapter3 && IsEqualGUID(riid, IID_IDXGIAdapter3))) {
        AddRef();
        *object = this;
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE FakeAdapter::GetDesc(DXGI_ADAPTER_DESC* desc)
{
    if (failGetDesc) {
        return E_FAIL;
    }
    *desc = {};
    desc->DedicatedVideoMemory = dedicatedVideoMemory;
    desc->SharedSystemMemory = sharedSystemMemory;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeAdapter::QueryVideoMemoryInfo(UINT, DXGI_MEMORY_SEGMENT_GROUP group,
                                                            DXGI_QUERY_VIDEO_MEMORY_INFO* info)
{
    ++queryCalls;
    // Any group other than local reads the second answer, and the node index is ignored. If the
    // chosen answer is a failure, info stays untouched.
    const QueryAnswer& answer = answers[group == DXGI_MEMORY_SEGMENT_GROUP_LOCAL ? 0 : 1];
    if (SUCCEEDED(answer.result)) {
        *info = answer.info;
    }
    return answer.result;
}

// [Callbacks]

AllocationCallbacks CountingCallbacks::Callbacks()
{
    // The object's own address goes along as the user pointer, so it must stay in place and
    // outlive the blocks it gave out.
    return AllocationCallbacks{&Allocate, &Free, this};
}

void* CountingCallbacks::Allocate(size_t size, size_t alignment, void* user)
{
    auto* self = static_cast<CountingCallbacks*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // While failFromCall is negative the call counter does not move. With a value of 2 and the
    // counter at 0, two calls pass and the third and all later ones fail.
    if (self->failFromCall >= 0 && self->m_calls++ >= self->failFromCall) {
        return nullptr;
    }
    void* memory = nullptr;
    // posix_memalign needs a power of two that is a multiple of the pointer size, so small
    // alignments are raised, 1 to 8 on a 64-bit build. A size of 0 asks for 1 byte but is logged
    // as 0.
    if (posix_memalign(&memory, std::max(alignment, sizeof(void*)), size == 0 ? 1 : size) != 0) {
        return nullptr;
    }
    self->m_blocks.emplace_back(memory, size);
    ++self->m_liveCount;
    self->m_liveBytes += static_cast<int64_t>(size);
    return memory;
}

void CountingCallbacks::Free(void* memory, void* user)
{
    if (memory == nullptr) {
        return;
    }
    auto* self = static_cast<CountingCallbacks*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    const auto it = std::find_if(self->m_blocks.begin(), self->m_blocks.end(),
                                 [memory](const auto& block) { return block.first == memory; });
    if (it == self->m_blocks.end()) {
        std::abort(); // a free of memory these callbacks never gave
    }
    --self->m_liveCount;
    // The caller passes no size, so the recorded one is used, and it is read before erase
    // invalidates the iterator.
    self->m_liveBytes -= static_cast<int64_t>(it->second);
    self->m_blocks.erase(it);
    std::free(memory);
}

} // namespace D3D12Qa::test
