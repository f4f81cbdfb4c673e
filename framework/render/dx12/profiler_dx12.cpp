/*
 * Records GPU timestamps into a query heap and copies them to a buffer the CPU can read. Heap and
 * buffer are divided into one slot per back buffer, and the same slot index places the queries,
 * their resolve and the later read. Within a frame, each stamp takes the next query of the slot,
 * and ending the frame records one resolve for all of them on the list that took the last stamp.
 * With GPU profiling off neither resource exists, and the methods that would use them do nothing.
 */
#include "profiler_dx12.h"

#include "check_hresult_dx12.h"
#include "command_list_dx12.h"
#include "device_dx12.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/log.h"

#include <cstring>

namespace vessra
{
    namespace
    {
        // D3D12 resolves each timestamp query to one 64-bit tick count.
        constexpr uint64_t kBytesPerTimestamp = sizeof(uint64_t);
        constexpr uint64_t kBytesPerSlot      = Profiler::kMaxTimestampsPerFrame * kBytesPerTimestamp;
    } // namespace

    std::unique_ptr<Profiler> Profiler::CreateProfiler(bool enableCPU, bool enableGPU)
    {
        return std::make_unique<ProfilerInternal>(enableCPU, enableGPU, GetConfig()->BackBufferCount);
    }

    ProfilerInternal::ProfilerInternal(bool enableCPU, bool enableGPU, uint32_t backBufferCount)
        : Profiler(enableCPU, enableGPU, backBufferCount)
    {
        // Leaves the query heap and buffer null, which the other methods test instead of a
        // separate flag.
        if (!enableGPU)
            return;
        ID3D12Device*  pDevice = GetDevice()->GetImpl()->GetDX12Device();
        // At least one slot, because D3D12 cannot create a heap or buffer of size 0.
        const uint32_t slots   = backBufferCount > 0 ? backBufferCount : 1;

        D3D12_QUERY_HEAP_DESC heapDesc = {};
        heapDesc.Type                  = D3D12_QUERY_HEAP_TYPE_TIMESTAMP;
        // Slot s owns the queries from s * kMaxTimestampsPerFrame up to the start of slot s + 1.
        heapDesc.Count                 = slots * kMaxTimestampsPerFrame;
        heapDesc.NodeMask              = 0;
        CheckHResult(pDevice->CreateQueryHeap(&heapDesc, IID_ID3D12QueryHeap, m_queryHeap.PutVoid()));

        D3D12_HEAP_PROPERTIES heap = {};
        heap.Type                  = D3D12_HEAP_TYPE_READBACK;
        heap.CreationNodeMask      = 1;
        heap.VisibleNodeMask       = 1;
        D3D12_RESOURCE_DESC desc   = {};
        desc.Dimension             = D3D12_RESOURCE_DIMENSION_BUFFER;
        desc.Width                 = slots * kBytesPerSlot;
        desc.Height                = 1;
        desc.DepthOrArraySize      = 1;
        desc.MipLevels             = 1;
        desc.Format                = DXGI_FORMAT_UNKNOWN;
        desc.SampleDesc.Count      = 1;
        desc.Layout                = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
        // Resources on a readback heap have to be created in the copy destination state and stay
        // in it, so the resolve needs no barrier.
        CheckHResult(pDevice->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                                      IID_ID3D12Resource, m_readBack.PutVoid()));
        m_queryHeap->SetName(L"Query Heap");
        m_readBack->SetName(L"Timestamp Read-back");
    }

    ProfilerInternal::~ProfilerInternal() = default;

    void ProfilerInternal::EndFrameTimestamps()
    {
        // Timestamps go to the frame's list; their resolve follows the last one on the same list.
        if (m_queryHeap && m_pLastTimestampList && TimestampCount() > 0)
        {
            // Slot and count are read before the base class ends the frame below. Only the queries
            // written this frame are resolved, to the matching byte offset in the buffer.
            const uint32_t slot = CurrentSlot();
            m_pLastTimestampList->GetImpl()->GetDX12CmdList()->ResolveQueryData(
                m_queryHeap.Get(), D3D12_QUERY_TYPE_TIMESTAMP, slot * kMaxTimestampsPerFrame, TimestampCount(), m_readBack.Get(),
                slot * kBytesPerSlot);
        }
        // Cleared so that a frame without timestamps cannot record a resolve on an earlier frame's
        // list.
        m_pLastTimestampList = nullptr;
        Profiler::EndFrameTimestamps();
    }

    // Markers would go through the GPU services library, which this platform does not have.
    void ProfilerInternal::BeginGPUMarker(CommandList* /*cmdList*/, const wchar_t* /*label*/) {}

    void ProfilerInternal::EndGPUMarker(CommandList* /*cmdList*/) {}

    // Returns true in every case, including when no stamp was recorded.
    bool ProfilerInternal::InsertTimeStamp(CommandList* cmdList)
    {
        if (!cmdList || !m_queryHeap)
            return true;
        // The limit keeps a frame inside its slot; one stamp more would land in the first query of
        // the next slot.
        if (TimestampCount() >= kMaxTimestampsPerFrame)
        {
            LogWarning(L"Too many timestamps");
            return true;
        }
        // Timestamps have only an end, with no matching BeginQuery. In slot 2 with 5 stamps taken,
        // this writes query 2 * kMaxTimestampsPerFrame + 5.
        cmdList->GetImpl()->GetDX12CmdList()->EndQuery(m_queryHeap.Get(), D3D12_QUERY_TYPE_TIMESTAMP,
                                                       CurrentSlot() * kMaxTimestampsPerFrame + TimestampCount());
        m_pLastTimestampList = cmdList;
        AdvanceTimestampCount();
        return true;
    }

    uint32_t ProfilerInternal::ReadTimeStamps(CommandList* /*cmdList*/, uint64_t* results, uint32_t capacity, uint32_t count)
    {
        Assert(AssertLevel::Critical, results != nullptr, L"Invalid queries buffer");
        // A buffer that is too small gives 0 and no partial copy. The caller learns from the
        // return value whether results was filled.
        if (!m_readBack || count == 0 || count > capacity)
            return 0;
        // Nothing here waits for the GPU, so the resolve into this slot must have finished before
        // the call.
        const uint64_t    first = CurrentSlot() * kBytesPerSlot;
        const D3D12_RANGE read  = { static_cast<SIZE_T>(first), static_cast<SIZE_T>(first + count * kBytesPerTimestamp) };
        void*             pData = nullptr;
        if (FAILED(m_readBack->Map(0, &read, &pData)) || !pData)
            return 0;
        // Map returns the start of the buffer whatever read range it is given, so the slot's
        // offset has to be added here.
        std::memcpy(results, static_cast<const uint8_t*>(pData) + first, count * kBytesPerTimestamp);
        // An empty range tells D3D12 that the CPU wrote nothing.
        const D3D12_RANGE written = { 0, 0 };
        m_readBack->Unmap(0, &written);
        return count;
    }

    uint64_t ProfilerInternal::TimestampFrequency() const
    {
        // Ticks per second, for turning a difference of two stamps into time. D3D12 defines this
        // per queue, so the value fits stamps from lists run on the graphics queue.
        return GetDevice()->QueryPerformanceFrequency(QueueType::Graphics);
    }

} // namespace vessra
