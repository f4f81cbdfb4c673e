// Device submission, waits and frame-list release through the neutral interface, on whichever
// backend the test program links (the validation layer is on for both).

#include "gpu_test_fixture.h"

#include "render/command_list.h"
#include "render/device.h"

#include "core/framework.h"
#include "core/task_manager.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(VESSRA_TEST_DX12)
#include "render/dx12/device_dx12.h"
#else
#include "render/vk/device_vk.h"
#endif

namespace vessra
{
    using DeviceTest = GpuTest;

    TEST_F(DeviceTest, TimelineValuesCountSubmissionsPerQueue)
    {
        Device* pDevice = GetDevice();
        pDevice->WaitOnQueue(0, QueueType::Graphics); // returns at once

        for (QueueType type : { QueueType::Graphics, QueueType::Compute, QueueType::Copy })
        {
            SCOPED_TRACE(static_cast<uint32_t>(type));
            // The expected values are relative to this reading, so earlier submissions don't
            // matter: from 7, the three rounds must return 8, 9 and 10.
            const uint64_t before = pDevice->GetImpl()->GetLatestSemaphoreValue(type);
            for (uint64_t i = 1; i <= 3; ++i)
            {
                std::unique_ptr<CommandList> pList = pDevice->CreateCommandList(L"TimelineTest", type);
                CloseCmdList(pList.get());
                std::vector<CommandList*> lists = { pList.get() };
                const uint64_t value = pDevice->ExecuteCommandLists(lists, type);
                EXPECT_EQ(value, before + i);
                // pList is destroyed at the end of this round, so the GPU has to be done with it
                // first.
                pDevice->WaitOnQueue(value, type);
            }
        }
    }

    TEST_F(DeviceTest, TwoListsInOneBatchCompleteUnderOneValue)
    {
        Device* pDevice = GetDevice();
        std::unique_ptr<CommandList> pFirst  = pDevice->CreateCommandList(L"First", QueueType::Graphics);
        std::unique_ptr<CommandList> pSecond = pDevice->CreateCommandList(L"Second", QueueType::Graphics);
        CloseCmdList(pFirst.get());
        CloseCmdList(pSecond.get());
        std::vector<CommandList*> lists  = { pFirst.get(), pSecond.get() };
        const uint64_t            before = pDevice->GetImpl()->GetLatestSemaphoreValue(QueueType::Graphics);
        // The value counts calls, not lists: from 7, a batch of two gives 8 and not 9.
        EXPECT_EQ(pDevice->ExecuteCommandLists(lists, QueueType::Graphics), before + 1);
        pDevice->WaitOnQueue(before + 1, QueueType::Graphics);
    }

    TEST_F(DeviceTest, ListOnTheWrongQueueIsCritical)
    {
        Device* pDevice = GetDevice();
        std::unique_ptr<CommandList> pList = pDevice->CreateCommandList(L"CopyList", QueueType::Copy);
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        // The list is closed, so its queue type is the only thing left to refuse. The error
        // arrives as a thrown int.
        EXPECT_THROW(pDevice->ExecuteCommandLists(lists, QueueType::Graphics), int);
    }

    // Three workers make 60 copy submissions while the main thread makes 20 graphics ones. Only
    // the main thread submits graphics work here, so its values must stay consecutive whatever the
    // workers do in between.
    TEST_F(DeviceTest, QueuesSharingOneVkQueueSubmitFromManyThreads)
    {
        Device*            pDevice = GetDevice();
        constexpr int      kSubmissionsPerThread = 20;
        constexpr int      kWorkers              = 3;
        std::atomic<bool>  failed{ false };
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
        {
            workers.emplace_back([&] {
                for (int i = 0; i < kSubmissionsPerThread; ++i)
                {
                    std::unique_ptr<CommandList> pList = pDevice->CreateCommandList(L"WorkerCopy", QueueType::Copy);
                    CloseCmdList(pList.get());
                    std::vector<CommandList*> lists = { pList.get() };
                    // No wait follows and the list dies with this iteration, so the test relies on
                    // this call to return only once the list has finished.
                    pDevice->ExecuteCommandListsImmediate(lists, QueueType::Copy);
                }
            });
        }
        uint64_t last = 0;
        for (int i = 0; i < kSubmissionsPerThread; ++i)
        {
            std::unique_ptr<CommandList> pList = pDevice->CreateCommandList(L"MainGraphics", QueueType::Graphics);
            CloseCmdList(pList.get());
            std::vector<CommandList*> lists = { pList.get() };
            const uint64_t            value = pDevice->ExecuteCommandLists(lists, QueueType::Graphics);
            // The first round has no earlier value to compare with. After it, 12 then 13 passes
            // and 12 then 14 sets the flag. The flag is checked after the joins: leaving the test
            // early would destroy joinable threads, which ends the program.
            if (value != last + 1 && last != 0)
                failed = true;
            last = value;
            pDevice->WaitOnQueue(value, QueueType::Graphics);
        }
        for (std::thread& worker : workers)
            worker.join();
        EXPECT_FALSE(failed);
    }

    TEST_F(DeviceTest, FrameListIsReleasedAfterItsValue)
    {
        Device*      pDevice = GetDevice();
        CommandList* pFrame  = pDevice->BeginFrame();
        ASSERT_NE(pFrame, nullptr);
        EXPECT_EQ(pDevice->GetFrameCommandList(), pFrame);
        pDevice->EndFrame();
        EXPECT_EQ(pDevice->GetFrameCommandList(), nullptr);
        // The latest graphics value covers everything submitted on that queue so far, the frame
        // included.
        pDevice->WaitOnQueue(pDevice->GetImpl()->GetLatestSemaphoreValue(QueueType::Graphics), QueueType::Graphics);
    }

    namespace
    {
        // Holds every task-manager worker from construction to Release(): tasks posted meanwhile
        // stay queued. Workers take tasks in order, so once all of them hold, every task posted
        // before has finished.
        class WorkerHold
        {
        public:
            // Posts one blocking task per worker. A blocked worker can't take a second task, so
            // with four workers the count reaches four only when all four are held. Don't
            // construct one while another still holds the workers, or from a worker itself: the
            // count would never be reached and the wait would not end.
            WorkerHold()
                : m_state(std::make_shared<State>())
            {
                TaskManager* pTasks  = GetTaskManager();
                const size_t workers = pTasks->GetWorkerCount();
                for (size_t i = 0; i < workers; ++i)
                {
                    // The task owns a share of the state because the destructor doesn't wait for
                    // the tasks: a worker may still be waking up after the WorkerHold is gone.
                    Task hold([state = m_state](void*) {
                        std::unique_lock<std::mutex> lock(state->Mutex);
                        ++state->Holding;
                        // The constructor and the held tasks wait on the same condition variable,
                        // so waking just one could pick a held task and leave the constructor
                        // asleep.
                        state->Changed.notify_all();
                        state->Changed.wait(lock, [&] { return state->Released; });
                    }, nullptr);
                    pTasks->AddTask(hold);
                }
                std::unique_lock<std::mutex> lock(m_state->Mutex);
                m_state->Changed.wait(lock, [&] { return m_state->Holding == workers; });
            }

            ~WorkerHold() { Release(); }

            WorkerHold(const WorkerHold&)            = delete;
            WorkerHold& operator=(const WorkerHold&) = delete;

            void Release()
            {
                {
                    // Setting the flag under the mutex keeps a task from missing the wake-up
                    // between testing the flag and going to sleep. Calling Release() again changes
                    // nothing, so the destructor can follow an explicit call.
                    std::lock_guard<std::mutex> lock(m_state->Mutex);
                    m_state->Released = true;
                }
                m_state->Changed.notify_all();
            }

        private:
            struct State
            {
                std::mutex              Mutex;
                std::condition_variable Changed;
                size_t                  Holding  = 0;
                bool                    Released = false;
            };
            std::shared_ptr<State> m_state;
        };

        // A failed ASSERT returns from this helper only; the calling test carries on.
        void RunFrames(Device* pDevice, int count)
        {
            for (int i = 0; i < count; ++i)
            {
                ASSERT_NE(pDevice->BeginFrame(), nullptr);
                pDevice->EndFrame();
            }
        }

        constexpr int kFramesPerDevice = 3;
    } // namespace

    TEST_F(DeviceTest, DeviceDestroyedBeforeItsReleaseTasksRun)
    {
        // The release tasks are still queued when the device goes: it deletes the lists itself,
        // and the tasks that run afterwards must leave the dead device alone.
        {
            // Declared before the device, so the workers are held before any frame runs and let go
            // only after the device is destroyed.
            WorkerHold                hold;
            std::unique_ptr<Device>   pOther = Device::CreateDevice();
            RunFrames(pOther.get(), kFramesPerDevice);
            pOther.reset();
        }
        // The new hold tasks queue behind the release tasks, so a release task that touches the
        // dead device does so within this test and not in a later one.
        WorkerHold drained; // every release task has run
    }

    TEST_F(DeviceTest, DeviceDestroyedWhileItsReleaseTasksRun)
    {
        // Devices torn down right after their frames, racing the workers that release them.
        constexpr int kDevices = 4;
        for (int i = 0; i < kDevices; ++i)
        {
            // The device dies at the end of each round without a wait, so its release tasks may be
            // queued, running or done by then.
            std::unique_ptr<Device> pOther = Device::CreateDevice();
            RunFrames(pOther.get(), kFramesPerDevice);
        }
        WorkerHold drained;
    }

    TEST_F(DeviceTest, BackBufferCountOutsideTheRingsIsRefused)
    {
        // The per-frame rings have at most four slots, and no frame can run with zero.
        FrameworkConfig* pConfig = GetConfig();
        // CreateDevice reads this shared config, so the old count must be put back for later
        // tests. EXPECT_THROW doesn't leave the test when it fails, so the restoring line is still
        // reached.
        const uint8_t    saved   = pConfig->BackBufferCount;
        for (uint8_t count : { uint8_t{ 0 }, uint8_t{ 5 } })
        {
            SCOPED_TRACE(static_cast<int>(count));
            pConfig->BackBufferCount = count;
            EXPECT_THROW(Device::CreateDevice(), int);
        }
        pConfig->BackBufferCount = saved;
    }

} // namespace vessra
