#pragma once

#include "core/profiler.h"

#include "com_ref_dx12.h"

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

namespace vessra
{
    // Timestamps in one query heap: frame slot s owns queries s * 256 to s * 256 + 255 and the
    // read-back bytes s * 2048 to s * 2048 + 2047, resolved at the end of the slot's frame and read
    // when the slot comes round again.
    class ProfilerInternal final : public Profiler
    {
    public:
        ProfilerInternal(bool enableCPU, bool enableGPU, uint32_t backBufferCount);
        ~ProfilerInternal() override;

        ID3D12QueryHeap* GetQueryHeap() const { return m_queryHeap.Get(); }
        ID3D12Resource*  GetReadBackBuffer() const { return m_readBack.Get(); }

    protected:
        void     EndFrameTimestamps() override;
        void     BeginGPUMarker(CommandList* cmdList, const wchar_t* label) override;
        void     EndGPUMarker(CommandList* cmdList) override;
        bool     InsertTimeStamp(CommandList* cmdList) override;
        uint32_t ReadTimeStamps(CommandList* cmdList, uint64_t* results, uint32_t capacity, uint32_t count) override;
        uint64_t TimestampFrequency() const override;

    private:
        ComRef<ID3D12QueryHeap> m_queryHeap; // null when GPU timing is off
        ComRef<ID3D12Resource>  m_readBack;  // null when GPU timing is off
        // The list the frame's last timestamp went to: the frame's resolve is recorded after it.
        CommandList* m_pLastTimestampList = nullptr;
    };

} // namespace vessra
