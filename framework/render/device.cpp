#include "device.h"

#include "command_list.h"
#include "swap_chain.h"
#include "core/framework.h"
#include "core/task_manager.h"

#include <utility>

namespace vessra
{
    Device::Device() = default;

    Device::~Device() = default;

    CommandList* Device::BeginFrame()
    {
        m_pFrameCmdList = CreateCommandList(L"BeginFrameGraphicsCmdList", QueueType::Graphics);
        return m_pFrameCmdList.get();
    }

    void Device::EndFrame()
    {
        if (!m_pFrameCmdList)
            return;

        if (SwapChain* pSwapChain = GetSwapChain())
            pSwapChain->RecordFrameCapture(m_pFrameCmdList.get());
        CloseCmdList(m_pFrameCmdList.get());
        std::vector<CommandList*> cmdLists = { m_pFrameCmdList.get() };
        const uint64_t            value    = ExecuteCommandLists(cmdLists, QueueType::Graphics, true);

        // The task owns the record and with it the list, until the GPU is done with the frame.
        auto pRecord   = std::make_unique<FrameReleaseRecord>();
        pRecord->Value = value;
        pRecord->CmdLists.push_back(std::move(m_pFrameCmdList));

        Task releaseTask(&Device::ReleaseFrameCommandLists, pRecord.release());
        GetTaskManager()->AddTask(releaseTask);
    }

    void Device::ReleaseFrameCommandLists(void* pParam)
    {
        std::unique_ptr<FrameReleaseRecord> pRecord(static_cast<FrameReleaseRecord*>(pParam));
        GetDevice()->WaitOnQueue(pRecord->Value, QueueType::Graphics);
        pRecord->CmdLists.clear();
    }

    void Device::FlushAllCommandQueues()
    {
        FlushQueue(QueueType::Graphics);
        FlushQueue(QueueType::Compute);
        FlushQueue(QueueType::Copy);
    }

} // namespace vessra
