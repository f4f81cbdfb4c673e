#include "device.h"

#include "command_list.h"
#include "swap_chain.h"
#include "core/framework.h"
#include "core/task_manager.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace vessra
{
    // Frames submitted but not yet released. The device owns their records; a release task only
    // borrows its record, so a task dropped by a stopping task manager loses nothing, and one that
    // starts after the device is gone sees Closed and leaves.
    struct Device::FrameReleases
    {
        explicit FrameReleases(Device* pOwner)
            : pDevice(pOwner)
        {
        }

        Device* const                                    pDevice;
        std::mutex                                       Mutex;
        std::condition_variable                          TaskFinished;
        std::vector<std::unique_ptr<FrameReleaseRecord>> Pending;           // guarded by Mutex
        uint32_t                                         RunningTasks = 0;  // guarded by Mutex
        bool                                             Closed       = false; // guarded by Mutex
    };

    Device::Device()
        : m_frameReleases(std::make_shared<FrameReleases>(this))
        , m_pVariableShadingRateInfo(std::make_unique<VariableShadingRateInfo>())
    {
    }

    // The backend has released the frames (ReleaseAllFrameCommandLists) while it still worked.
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

        auto pRecord   = std::make_unique<FrameReleaseRecord>();
        pRecord->Value = value;
        pRecord->CmdLists.push_back(std::move(m_pFrameCmdList));
        FrameReleaseRecord* pBorrowed = pRecord.get();
        {
            std::lock_guard<std::mutex> lock(m_frameReleases->Mutex);
            m_frameReleases->Pending.push_back(std::move(pRecord));
        }

        Task releaseTask([releases = m_frameReleases](void* pParam) {
            ReleaseFrameCommandLists(*releases, static_cast<FrameReleaseRecord*>(pParam));
        }, pBorrowed);
        GetTaskManager()->AddTask(releaseTask);
    }

    void Device::ReleaseFrameCommandLists(FrameReleases& releases, FrameReleaseRecord* pRecord)
    {
        uint64_t value = 0;
        {
            std::lock_guard<std::mutex> lock(releases.Mutex);
            if (releases.Closed)
                return;
            // From here on the device waits for this task before it goes.
            ++releases.RunningTasks;
            value = pRecord->Value;
        }

        releases.pDevice->WaitOnQueue(value, QueueType::Graphics);

        std::unique_ptr<FrameReleaseRecord> pOwned;
        {
            std::lock_guard<std::mutex> lock(releases.Mutex);
            auto found = std::find_if(releases.Pending.begin(), releases.Pending.end(),
                                      [pRecord](const std::unique_ptr<FrameReleaseRecord>& pPending) { return pPending.get() == pRecord; });
            if (found != releases.Pending.end())
            {
                pOwned = std::move(*found);
                releases.Pending.erase(found);
            }
        }
        // Each list returns its pool to the device, which is still there.
        pOwned.reset();

        {
            std::lock_guard<std::mutex> lock(releases.Mutex);
            --releases.RunningTasks;
        }
        releases.TaskFinished.notify_all();
    }

    void Device::ReleaseAllFrameCommandLists()
    {
        std::vector<std::unique_ptr<FrameReleaseRecord>> pending;
        {
            std::unique_lock<std::mutex> lock(m_frameReleases->Mutex);
            m_frameReleases->Closed = true;
            m_frameReleases->TaskFinished.wait(lock, [this] { return m_frameReleases->RunningTasks == 0; });
            pending.swap(m_frameReleases->Pending);
        }
        pending.clear();
    }

    void Device::FlushAllCommandQueues()
    {
        FlushQueue(QueueType::Graphics);
        FlushQueue(QueueType::Compute);
        FlushQueue(QueueType::Copy);
    }

} // namespace vessra
