#pragma once

#include "core/profiler.h"

#include <vulkan/vulkan.h>

namespace vessra
{
    // Timestamps in one query pool: frame slot s owns queries s * 256 to s * 256 + 255, reset in
    // place each time the slot is reused.
    class ProfilerInternal final : public Profiler
    {
    public:
        ProfilerInternal(bool enableCPU, bool enableGPU, uint32_t backBufferCount);
        ~ProfilerInternal() override;

    protected:
        void     BeginGPUMarker(CommandList* cmdList, const wchar_t* label) override;
        void     EndGPUMarker(CommandList* cmdList) override;
        bool     InsertTimeStamp(CommandList* cmdList) override;
        uint32_t ReadTimeStamps(CommandList* cmdList, uint64_t* results, uint32_t capacity, uint32_t count) override;
        uint64_t TimestampFrequency() const override;

    private:
        VkQueryPool m_queryPool = VK_NULL_HANDLE; // null when GPU timing is off or creation failed
    };

} // namespace vessra
