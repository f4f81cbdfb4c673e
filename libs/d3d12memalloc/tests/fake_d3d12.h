/*
 * Keeps a small model of the Direct3D runtime in host memory. A test sets the public fields of the
 * device and the adapter, runs the allocator against them, then reads the counters, the call
 * records and the violations. FakeDevice lists its heaps and resources by raw pointer; each of
 * them refers back to the device, which must therefore outlive them. Heaps and resources start
 * with one reference, owned by whoever asked for them. CountingCallbacks does the same bookkeeping
 * for host memory.
 */
#pragma once
// A fake Direct3D 12 device, heaps, resources and adapter for the allocator's CPU tests: scripted
// answers, injectable failures, call counters, and the placement checks the real runtime skips.
#include "d3d12_stubs.h"
#include "d3d12memalloc/d3d12qa.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace D3D12Qa::test {

// Heaps and resources refer to the device before its definition, so code here can hold a
// FakeDevice reference but cannot call into it.
class FakeDevice;

class FakeHeap final : public StubHeap {
public:
    FakeHeap(FakeDevice& device, const D3D12_HEAP_DESC& desc);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    // The pre-increment returns the new count in one atomic step, so two threads never see the
    // same result for their own calls.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refCount; }
    ULONG STDMETHODCALLTYPE Release() override;
    // The description comes back through the caller's pointer, which is also the return value. It
    // is written without a check, so ret must point to a valid struct.
    D3D12_HEAP_DESC* STDMETHODCALLTYPE GetDesc(D3D12_HEAP_DESC* ret) override
    {
        *ret = m_desc;
        return ret;
    }
    const D3D12_HEAP_DESC& Desc() const { return m_desc; }

private:
    // The creator holds the first reference, so a new heap needs no AddRef before it is handed
    // out.
    std::atomic<ULONG> m_refCount{1};
    FakeDevice& m_device;
    D3D12_HEAP_DESC m_desc;
};

class FakeResource final : public StubResource {
public:
    // heap is null for a committed resource; a placed resource holds a reference to its heap.
    FakeResource(FakeDevice& device, FakeHeap* heap, UINT64 offset, UINT64 size, const D3D12_RESOURCE_DESC& desc);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refCount; }
    ULONG STDMETHODCALLTYPE Release() override;
    D3D12_RESOURCE_DESC* STDMETHODCALLTYPE GetDesc(D3D12_RESOURCE_DESC* ret) override
    {
        *ret = m_desc;
        return ret;
    }
    FakeHeap* Heap() const { return m_heap; }
    UINT64 Offset() const { return m_offset; }
    UINT64 Size() const { return m_size; }
    // Lets a test see who still holds the resource: after an allocation is released, the placement
    // table expects exactly 1, the caller's own reference.
    ULONG RefCount() const { return m_refCount; }

private:
    std::atomic<ULONG> m_refCount{1};
    FakeDevice& m_device;
    FakeHeap* m_heap;
    UINT64 m_offset;
    UINT64 m_size;
    D3D12_RESOURCE_DESC m_desc;
};

// The heap pointer carries no reference. It is good for comparing with an allocation's heap, but
// must not be followed once that heap may have been released.
struct PlacedCall {
    FakeHeap* heap;
    UINT64 offset;
    // The Alignment field of the description as the device received it: 4096 where the small
    // alignment was used, 0 where the default was left in place.
    UINT64 descAlignment;
};

struct CommittedCall {
    D3D12_HEAP_TYPE heapType;
    D3D12_HEAP_FLAGS heapFlags;
    UINT64 descAlignment;
};

class FakeDevice final : public StubDevice {
public:
    FakeDevice();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refCount; }
    // Reaching zero deletes nothing, so the device can be a plain member of a test environment.
    // Tests compare the count with 1 at the end to find leaked references.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refCount; }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) override;
    D3D12_RESOURCE_ALLOCATION_INFO* STDMETHODCALLTYPE GetResourceAllocationInfo(
        D3D12_RESOURCE_ALLOCATION_INFO* ret, UINT visibleMask, UINT count, const D3D12_RESOURCE_DESC* descs) override;
    HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap) override;
    HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* heap, UINT64 offset, const D3D12_RESOURCE_DESC* desc,
                                                   D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear,
                                                   REFIID riid, void** resource) override;
    HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* properties, D3D12_HEAP_FLAGS flags,
                                                      const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES state,
                                                      const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                                      void** resource) override;

    // The device's own size rule: textures take 4 bytes a texel in 64 KiB pages, or 4 KiB pages
    // when asked for 4096 alignment and at most 64 KiB; buffers take their width in 64 KiB pages.
    static D3D12_RESOURCE_ALLOCATION_INFO DefaultAllocationInfo(const D3D12_RESOURCE_DESC& desc);

    ULONG RefCount() const { return m_refCount; }
    size_t LiveHeapCount() const;
    size_t LiveResourceCount() const;
    // Bytes of live heaps, and of live committed resources.
    UINT64 LiveHeapBytes() const;
    // Placed resources are left out because their bytes already lie inside a heap. This way
    // LiveHeapBytes plus this sum is the memory the allocator's block counters must show.
    UINT64 LiveCommittedBytes() const;

    // Scripted answers and failures.
    D3D12_RESOURCE_HEAP_TIER tier = D3D12_RESOURCE_HEAP_TIER_2;
    BOOL uma = FALSE;
    bool failOptions = false;
    bool failArchitecture = false;
    // Replace it to give a test its own sizes. With the default, a 256 x 256 RGBA8 texture takes
    // 256 * 256 * 4 = 262144 bytes, which is four 64 KiB pages.
    std::function<D3D12_RESOURCE_ALLOCATION_INFO(const D3D12_RESOURCE_DESC&)> allocationInfo = &DefaultAllocationInfo;
    // Receives the description, so a test can refuse heaps by size or flags as well as at random.
    std::function<bool(const D3D12_HEAP_DESC&)> failHeap;   // true: CreateHeap fails
    std::function<bool()> failPlaced;                       // true: CreatePlacedResource fails
    bool failCommitted = false;

    // Recorded calls.
    std::atomic<int> allocationInfoCalls{0};
    std::atomic<int> createHeapCalls{0};
    std::atomic<int> committedCalls{0};
    // The record vectors, unlike the counters, are not atomic: read them only while no other
    // thread is creating heaps or resources.
    std::vector<D3D12_HEAP_DESC> heapDescs;
    std::vector<PlacedCall> placedCalls;
    std::vector<CommittedCall> committedCallRecords;
    // Placements the real runtime would reject: misaligned, out of bounds, overlapping, or in a
    // heap whose flags deny the resource.
    std::vector<const char*> violations;

private:
    // Friendship lets a dying heap or resource reach the private handlers below, which tests
    // cannot call.
    friend class FakeHeap;
    friend class FakeResource;

    void OnHeapDestroyed(FakeHeap* heap);
    void OnResourceDestroyed(FakeResource* resource);

    std::atomic<ULONG> m_refCount{1};
    // Recursive, so a thread that already holds it can enter another locking method; mutable, so
    // const queries can lock it too.
    mutable std::recursive_mutex m_mutex;
    // Plain pointers without references of their own: an entry must leave the list before its
    // object is gone.
    std::vector<FakeHeap*> m_heaps;
    std::vector<FakeResource*> m_resources;
};

// A default answer succeeds with all figures zero, so a test that wants a usable budget has to
// fill in info.
struct QueryAnswer {
    HRESULT result = S_OK;
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
};

class FakeAdapter final : public IDXGIAdapter3 {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refCount; }
    // Like the device, the adapter is not deleted at zero; its owner decides how long it lives.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refCount; }
    // Calls without a scripted answer fail with E_NOTIMPL instead of S_OK, so a caller cannot take
    // an output that was never written for a result.
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_ADAPTER_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE CheckInterfaceSupport(REFGUID, int64_t*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc1(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDesc2(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RegisterHardwareContentProtectionTeardownStatusEvent(HANDLE, DWORD*) override
    {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE UnregisterHardwareContentProtectionTeardownStatus(DWORD) override {}
    HRESULT STDMETHODCALLTYPE QueryVideoMemoryInfo(UINT node, DXGI_MEMORY_SEGMENT_GROUP group,
                                                   DXGI_QUERY_VIDEO_MEMORY_INFO* info) override;
    HRESULT STDMETHODCALLTYPE SetVideoMemoryReservation(UINT, DXGI_MEMORY_SEGMENT_GROUP, UINT64) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RegisterVideoMemoryBudgetChangeNotificationEvent(HANDLE, DWORD*) override
    {
        return E_NOTIMPL;
    }
    void STDMETHODCALLTYPE UnregisterVideoMemoryBudgetChangeNotification(DWORD) override {}

    ULONG RefCount() const { return m_refCount; }

    // Scripted.
    UINT64 dedicatedVideoMemory = UINT64{8} << 30;
    UINT64 sharedSystemMemory = UINT64{16} << 30;
    bool failGetDesc = false;
    bool offerAdapter3 = false;
    // DXGI has two memory segment groups, local and non-local, hence two answers.
    QueryAnswer answers[2];
    std::atomic<int> queryCalls{0};

private:
    std::atomic<ULONG> m_refCount{1};
};

// Host-memory callbacks that count what is live and can refuse from a given call on.
class CountingCallbacks {
public:
    // Allocate and Free are static, so they can reach this object only through their user pointer.
    // It must outlive whatever uses the callbacks.
    AllocationCallbacks Callbacks();
    int LiveCount() const { return m_liveCount; }
    int64_t LiveBytes() const { return m_liveBytes; }
    // With -1 nothing is refused. Setting 0 on an object already in use refuses every further
    // allocation.
    int failFromCall = -1; // the n-th allocation (0-based) and later ones return null

private:
    static void* Allocate(size_t size, size_t alignment, void* user);
    static void Free(void* memory, void* user);

    std::mutex m_mutex;
    std::atomic<int> m_liveCount{0};
    std::atomic<int64_t> m_liveBytes{0};
    int m_calls = 0;
    // Free is given no size, so the size of each block is kept beside its pointer for taking
    // m_liveBytes down again.
    std::vector<std::pair<void*, size_t>> m_blocks;
};

} // namespace D3D12Qa::test
