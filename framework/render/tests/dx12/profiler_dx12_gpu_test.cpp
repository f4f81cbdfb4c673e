// GPU timestamps on Direct3D 12: written into the frame's list, resolved at its end and read back
// when its frame slot comes round again.

#include "../gpu_test_fixture.h"

#include "core/framework.h"
#include "core/profiler.h"
#include "render/command_list.h"
#include "render/dx12/profiler_dx12.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vessra
{
    // Records small frames until the slots have come round again, then checks that the timings
    // read back are complete and in order.
    TEST_F(GpuTest, GpuTimingsComeBackOrderedAfterTheirSlotReturns)
    {
        std::unique_ptr<Profiler> pProfiler = Profiler::CreateProfiler(true, true);
        const uint32_t            slots     = GetConfig()->BackBufferCount;
        const auto* pInternal = static_cast<const ProfilerInternal*>(pProfiler.get());
        ASSERT_NE(pInternal->GetQueryHeap(), nullptr);
        D3D12_RESOURCE_DESC readBack = {};
        pInternal->GetReadBackBuffer()->GetDesc(&readBack);
        // Each frame slot has its own 2048 bytes, so three slots need 6144 and one frame's results
        // do not overwrite another's.
        EXPECT_EQ(readBack.Width, slots * 2048u);

        // Two full rounds of the slots and one frame more: seven frames for three slots.
        for (uint32_t frame = 0; frame < 2 * slots + 1; ++frame)
        {
            pProfiler->BeginCPUFrame();
            std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"ProfiledFrame", QueueType::Graphics);
            pProfiler->BeginGPUFrame(pList.get());
            // The returned value ties the end to its beginning. Nothing is recorded in between, so
            // both times may be equal and the check below allows that.
            const uint64_t work = pProfiler->BeginGPUTiming(pList.get(), L"Work");
            pProfiler->EndGPUTiming(pList.get(), work);
            // Takes the list because it still records into it, so it must come before the list is
            // closed.
            pProfiler->EndFrame(pList.get());
            CloseCmdList(pList.get());
            std::vector<CommandList*> lists = { pList.get() };
            GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
        }

        const TimingList& timings = pProfiler->GetGPUTimings();
        // The frame's own total and "Work": timings of earlier frames do not pile up.
        ASSERT_EQ(timings.size(), 2u);
        EXPECT_EQ(timings[0].Label, L"GPU Frame (total)");
        EXPECT_EQ(timings[1].Label, L"Work");
        for (const TimingInfo& timing : timings)
        {
            SCOPED_TRACE(std::string(timing.Label.begin(), timing.Label.end()));
            EXPECT_GT(timing.StartTime, 0u);
            EXPECT_GE(timing.EndTime, timing.StartTime);
        }
        // The frame's timing encloses the work's.
        EXPECT_LE(timings[0].StartTime, timings[1].StartTime);
        EXPECT_GE(timings[0].EndTime, timings[1].EndTime);
    }

} // namespace vessra
