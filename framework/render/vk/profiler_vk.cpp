/*
 * Records GPU timestamps and debug labels for the profiler. Each frame slot has its own block of
 * queries in one pool: InsertTimeStamp writes the next free query of the current slot, and
 * ReadTimeStamps later fetches a slot's results and records the reset that lets it be written
 * again. Slot and stamp count are kept by the base class. A null pool turns the timestamp
 * functions into no-ops, while labels work without it.
 */
#include "profiler_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/string_utils.h"
#include "render/device.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"

namespace vessra
{
    namespace
    {
        // Label colour of timed stretches in capture tools.
        constexpr float kMarkerColor[4] = { 1.0f, 0.14f, 0.14f, 1.0f };

        DeviceInternal* DeviceImpl()
        {
            return GetDevice()->GetImpl();
        }
    } // namespace

    std::unique_ptr<Profiler> Profiler::CreateProfiler(bool enableCPU, bool enableGPU)
    {
        return std::make_unique<ProfilerInternal>(enableCPU, enableGPU, GetConfig()->BackBufferCount);
    }

    ProfilerInternal::ProfilerInternal(bool enableCPU, bool enableGPU, uint32_t backBufferCount)
        : Profiler(enableCPU, enableGPU, backBufferCount)
    {
        // Leaves m_queryPool null, the state the other methods test for.
        if (!enableGPU)
            return;

        VkQueryPoolCreateInfo createInfo{};
        createInfo.sType                 = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        createInfo.queryType             = VK_QUERY_TYPE_TIMESTAMP;
        // With 3 back buffers and 256 stamps a frame this is 768 queries. A count of 0 is raised
        // to 1 because Vulkan rejects an empty pool.
        createInfo.queryCount            = (backBufferCount > 0 ? backBufferCount : 1) * kMaxTimestampsPerFrame;
        if (vkCreateQueryPool(DeviceImpl()->VKDevice(), &createInfo, nullptr, &m_queryPool) != VK_SUCCESS)
        {
            // A failed creation costs only the GPU timings; the profiler itself remains usable.
            m_queryPool = VK_NULL_HANDLE;
            LogError(L"Unable to create the query pool");
            return;
        }
        DeviceImpl()->SetResourceName(VK_OBJECT_TYPE_QUERY_POOL, reinterpret_cast<uint64_t>(m_queryPool), L"Query Pool");
    }

    ProfilerInternal::~ProfilerInternal()
    {
        if (m_queryPool != VK_NULL_HANDLE)
            vkDestroyQueryPool(DeviceImpl()->VKDevice(), m_queryPool, nullptr);
    }

    void ProfilerInternal::BeginGPUMarker(CommandList* cmdList, const wchar_t* label)
    {
        // Labels are skipped where the debug-utils function was not loaded.
        if (!cmdList || !DeviceImpl()->m_vkCmdBeginDebugUtilsLabelEXT)
            return;
        // Held in a named variable because info keeps a bare pointer to its characters until the
        // call below.
        const std::string     name = WStringToString(label ? label : L"");
        VkDebugUtilsLabelEXT  info{};
        info.sType                 = VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT;
        info.pLabelName            = name.c_str();
        for (int i = 0; i < 4; ++i)
            info.color[i] = kMarkerColor[i];
        DeviceImpl()->m_vkCmdBeginDebugUtilsLabelEXT(cmdList->GetImpl()->VKCmdBuffer(), &info);
    }

    void ProfilerInternal::EndGPUMarker(CommandList* cmdList)
    {
        if (!cmdList || !DeviceImpl()->m_vkCmdEndDebugUtilsLabelEXT)
            return;
        // Closes the label opened last on this command buffer, so begin and end calls must be
        // balanced.
        DeviceImpl()->m_vkCmdEndDebugUtilsLabelEXT(cmdList->GetImpl()->VKCmdBuffer());
    }

    // Returns true on every path, so the result does not tell whether a stamp was written; only
    // the advanced count does.
    bool ProfilerInternal::InsertTimeStamp(CommandList* cmdList)
    {
        if (!cmdList || m_queryPool == VK_NULL_HANDLE)
            return true;
        // Without this limit stamp 256 of slot 0 would land in query 256, the first one of slot 1.
        if (TimestampCount() >= kMaxTimestampsPerFrame)
        {
            LogWarning(L"Too many timestamps");
            return true;
        }
        // Bottom of pipe stamps the moment earlier commands have finished. In slot 2 with 4 stamps
        // already taken, the query is 2 * 256 + 4 = 516.
        vkCmdWriteTimestamp(cmdList->GetImpl()->VKCmdBuffer(), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, m_queryPool,
                            CurrentSlot() * kMaxTimestampsPerFrame + TimestampCount());
        AdvanceTimestampCount();
        return true;
    }

    uint32_t ProfilerInternal::ReadTimeStamps(CommandList* cmdList, uint64_t* results, uint32_t capacity, uint32_t count)
    {
        Assert(AssertLevel::Critical, results != nullptr, L"Invalid queries buffer");
        if (m_queryPool == VK_NULL_HANDLE)
            return 0;

        const uint32_t firstQuery = CurrentSlot() * kMaxTimestampsPerFrame;
        bool           succeeded  = false;
        // A count above capacity would overrun results, so nothing is read then; the slot is still
        // reset below.
        if (count != 0 && count <= capacity)
        {
            // No waiting: the swap chain already waited for the frame that wrote this slot.
            const VkResult result =
                vkGetQueryPoolResults(DeviceImpl()->VKDevice(), m_queryPool, firstQuery, count, sizeof(uint64_t) * capacity,
                                      results, sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
            succeeded = result == VK_SUCCESS;
        }

        // The slot is written again in this frame.
        if (cmdList)
            vkCmdResetQueryPool(cmdList->GetImpl()->VKCmdBuffer(), m_queryPool, firstQuery, kMaxTimestampsPerFrame);
        // Zero covers both nothing to read and results not ready, in which case the contents of
        // results should not be used.
        return succeeded ? count : 0;
    }

    uint64_t ProfilerInternal::TimestampFrequency() const
    {
        // The rate is that of the graphics queue, so it fits stamps written by command lists of
        // that queue.
        return GetDevice()->QueryPerformanceFrequency(QueueType::Graphics);
    }

} // namespace vessra
