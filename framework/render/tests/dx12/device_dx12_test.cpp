// The Direct3D 12 backend's device pieces on the real vkd3d device over lavapipe, with the
// Vulkan validation layer on vkd3d's instance: any layer message fails the test.

#include "dx12_test_fixture.h"

#include "render/dx12/check_hresult_dx12.h"
#include "render/dx12/feature_report_dx12.h"
#include "render/dx12/queue_record_dx12.h"
#include "render/dx12/vkd3d_instance_dx12.h"
#include "render/vk/debug_messenger_vk.h"

#include "../log_capture.h"

#include "d3d12memalloc/vulkan_budget_adapter.h"
#include "dxgi/dxgi_factory.h"

#include "render/device.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vessra
{
    namespace
    {
        // Runs parallel to kQueueNames: the same index gives a queue's type and its name.
        constexpr D3D12_COMMAND_LIST_TYPE kQueueTypes[] = { D3D12_COMMAND_LIST_TYPE_DIRECT, D3D12_COMMAND_LIST_TYPE_COMPUTE,
                                                            D3D12_COMMAND_LIST_TYPE_COPY };
        constexpr const wchar_t* kQueueNames[] = { L"VessraGraphicsQueue", L"VessraComputeQueue", L"VessraCopyQueue" };
    } // namespace

    // ---------------------------------------------------------------- result texts

    TEST(HResultText, NamesTheCodesSeenHereAndFallsBackToHex)
    {
        // Expected is only the start of the message, so an entry may end at the hex code and leave
        // the description after it open.
        struct Case
        {
            HRESULT        Code;
            const wchar_t* Expected;
        };
        const Case cases[] = {
            { S_OK, L"S_OK (0x00000000): The operation completed successfully." },
            { E_INVALIDARG, L"E_INVALIDARG (0x80070057): One or more arguments are invalid." },
            { E_OUTOFMEMORY, L"E_OUTOFMEMORY (0x8007000E)" },
            { E_NOTIMPL, L"E_NOTIMPL (0x80004001): Not implemented." },
            { E_NOINTERFACE, L"E_NOINTERFACE (0x80004002)" },
            { E_FAIL, L"E_FAIL (0x80004005): Unspecified error." },
            { DXGI_ERROR_NOT_FOUND, L"DXGI_ERROR_NOT_FOUND (0x887A0002)" },
            { DXGI_ERROR_DEVICE_REMOVED, L"DXGI_ERROR_DEVICE_REMOVED (0x887A0005)" },
            { static_cast<HRESULT>(0x80121234), L"Unknown error 0x80121234" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(static_cast<unsigned int>(c.Code));
            // With a start position of 0, rfind can match only at the beginning, so a result of 0
            // means that the message starts with the expected text.
            EXPECT_EQ(GetHResultMessage(c.Code).rfind(c.Expected, 0), 0u) << GetHResultMessage(c.Code).c_str();
        }
    }

    TEST(HResultText, OnlyFailuresAreFatal)
    {
        LogCapture log;
        EXPECT_NO_THROW(CheckHResult(S_OK));
        // S_FALSE is a success code although it isn't S_OK, so the check must go by the failure
        // bit and not by equality with S_OK.
        EXPECT_NO_THROW(CheckHResult(S_FALSE));
        EXPECT_THROW(CheckHResult(E_NOTIMPL), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"E_NOTIMPL (0x80004001): Not implemented."));
    }

    // ---------------------------------------------------------------- adapters and device

    TEST_F(Dx12Test, FactoryListsTheInstancesDevicesAsAdapters)
    {
        IDXGIFactory6* pFactory = Dx12Environment::Get().Factory.Get();
        ComRef<IDXGIAdapter> first;
        ASSERT_EQ(pFactory->EnumAdapters(0, first.Put()), S_OK);
        // Adapter 0 was found above, so counting starts at 1. When the loop ends, count is both
        // the number of adapters and the first invalid index.
        UINT count = 1;
        for (ComRef<IDXGIAdapter> next; pFactory->EnumAdapters(count, next.Put()) == S_OK;)
            ++count;
        ComRef<IDXGIAdapter> past;
        EXPECT_EQ(pFactory->EnumAdapters(count, past.Put()), DXGI_ERROR_NOT_FOUND);
        // A failed enumeration must leave the caller's reference empty.
        EXPECT_FALSE(past);
        ComRef<IDXGIAdapter3> pastPreferred;
        // Enumeration by preference must end at the same index as the plain one.
        EXPECT_EQ(pFactory->EnumAdapterByGpuPreference(count, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_IDXGIAdapter3,
                                                       pastPreferred.PutVoid()),
                  DXGI_ERROR_NOT_FOUND);

        // The chosen adapter describes the device and reads its memory budget.
        IDXGIAdapter3*    pAdapter = Dx12Environment::Get().Adapter.Get();
        DXGI_ADAPTER_DESC desc     = {};
        ASSERT_EQ(pAdapter->GetDesc(&desc), S_OK);
        // Copies all 128 characters of the fixed array, so no terminator is needed. Trailing zeros
        // stay in the string but don't disturb the search.
        std::wstring name(desc.Description, desc.Description + 128);
        // Lavapipe reports its device under the name llvmpipe.
        EXPECT_NE(name.find(L"llvmpipe"), std::wstring::npos);
        DXGI_QUERY_VIDEO_MEMORY_INFO budget = {};
        ASSERT_EQ(pAdapter->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &budget), S_OK);
        EXPECT_GT(budget.Budget, 0u);
        // The adapter and the D3D12 device must stand for the same Vulkan device, otherwise the
        // budget read above would describe different memory.
        EXPECT_EQ(vkd3d_get_vk_physical_device(Device()), D3D12Qa::GetVulkanPhysicalDevice(pAdapter));
    }

    TEST_F(Dx12Test, DeviceFollowsTheFeatureLevelsTheRuntimeOffers)
    {
        // This runtime refuses 12_0: the device comes at the next level down, with one warning.
        EXPECT_EQ(Dx12Environment::Get().Level, D3D_FEATURE_LEVEL_11_1);

        // The test creates further devices from the shared instance and leaves the environment's
        // own device alone.
        Dx12Environment&       env = Dx12Environment::Get();
        const VkPhysicalDevice pd  = D3D12Qa::GetVulkanPhysicalDevice(env.Adapter.Get());
        struct Case
        {
            D3D_FEATURE_LEVEL Requested;
            bool              Warned;
        };
        // Both requests end at 11_1. Only the first has to step down, so only the first may warn.
        for (const Case& c : { Case{ D3D_FEATURE_LEVEL_12_0, true }, Case{ D3D_FEATURE_LEVEL_11_1, false } })
        {
            SCOPED_TRACE(GetFeatureLevelName(c.Requested));
            // Made anew for each case, so the warning from the 12_0 request can't be found during
            // the 11_1 request.
            LogCapture           log;
            D3D_FEATURE_LEVEL    obtained = {};
            ComRef<ID3D12Device> device   = env.Instance.CreateDevice(pd, c.Requested, &obtained);
            ASSERT_TRUE(device);
            EXPECT_EQ(obtained, D3D_FEATURE_LEVEL_11_1);
            // Compared with the expected flag instead of just asserted, so an unwanted warning
            // fails as well as a missing one.
            EXPECT_EQ(log.Contains(LogLevel::Warning, L"feature level 12_0 is not offered by this device: running at 11_1."), c.Warned);
        }
    }

    TEST_F(Dx12Test, LayerMessagesFromVkd3dsInstanceAreCounted)
    {
        // A call the layer refuses, made on vkd3d's own instance, reaches the framework's counter.
        VkFormatProperties properties = {};
        vkGetPhysicalDeviceFormatProperties(vkd3d_get_vk_physical_device(Device()), static_cast<VkFormat>(0x7FFFFFF0), &properties);
        EXPECT_GT(GetValidationMessageCount(), m_validationAtStart);
        // Moves the fixture's baseline past the message just provoked, so that it isn't taken for
        // an unexpected one.
        m_validationAtStart = GetValidationMessageCount(); // on purpose
    }

    // ---------------------------------------------------------------- queues, fences, waits

    TEST_F(Dx12Test, QueueValuesStartAfterTheFencesFirstValue)
    {
        for (size_t i = 0; i < std::size(kQueueTypes); ++i)
        {
            SCOPED_TRACE(i);
            // Each type gets a new record, so the values below start over for each queue.
            QueueRecord queue;
            queue.Init(Device(), kQueueTypes[i], kQueueNames[i]);
            // Nothing submitted: the fence starts at 1, so 0 and 1 are already reached.
            queue.Wait(0);
            // Must return at once: no submission exists that could raise the fence.
            queue.Wait(1);
            // The latest value is 1 before anything is signalled, so the first signal hands out 2
            // and the second 3.
            EXPECT_EQ(queue.GetLatestValue(), 1u);
            EXPECT_EQ(queue.Signal(), 2u);
            EXPECT_EQ(queue.Signal(), 3u);
            // Waiting for the higher value covers the earlier signal too.
            queue.Wait(3);
            EXPECT_GE(queue.GetCompletedValue(), 3u);
        }
    }

    // Runs the wait on a second thread and raises the fence from this one, to see that the wait
    // blocks first and returns afterwards.
    TEST_F(Dx12Test, WaitBlocksUntilTheFenceReachesTheValue)
    {
        ComRef<ID3D12Fence> fence;
        // The fence starts at 1 and the waiter asks for 5, so the wait can't be satisfied until
        // the signal below.
        ASSERT_EQ(Device()->CreateFence(1, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.PutVoid()), S_OK);
        std::atomic<bool>     returned{ false };
        std::atomic<uint64_t> seen{ 0 };
        // The fence value is stored before the flag, so once the flag is set, seen holds what the
        // waiter read after its wait.
        std::thread           waiter([&] {
            WaitForFenceValue(fence.Get(), 5);
            seen     = fence->GetCompletedValue();
            returned = true;
        });
        // Gives a wait that doesn't block time to return. A slow machine can't cause a false
        // failure, because a waiter that hasn't started yet hasn't returned either.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(returned) << "the wait returned before the fence reached its value";
        // Signals from the CPU, so no queue is involved in releasing the waiter.
        ASSERT_EQ(fence->Signal(5), S_OK);
        // The join must come before seen is read. A wait that never returned would hang here.
        waiter.join();
        EXPECT_GE(seen.load(), 5u);
    }

    TEST_F(Dx12Test, ManyThreadsGetDistinctIncreasingValuesAndEveryWaitReturns)
    {
        // All three queues map to one VkQueue here. A value taken and signalled outside one lock can
        // land after a higher one; and vkd3d may apply two finished signals of a fence out of
        // order, so its value falls back. Either leaves a waiter blocked or a reached value unseen.
        // A few rounds, as the second happens in a fraction of them.
        constexpr int kRounds         = 20;
        // Three queues with 4 threads each make 12 threads. Each queue gets 4 * 50 = 200 signals
        // and so should hand out the values 2 to 201.
        constexpr int kThreads        = 4;
        constexpr int kSubmissions    = 50;
        for (int round = 0; round < kRounds; ++round)
        {
            SCOPED_TRACE(round);
            // New queues in each round make the values start over, so the same bounds hold for all
            // rounds.
            std::array<QueueRecord, 3> queues;
            for (size_t i = 0; i < queues.size(); ++i)
                queues[i].Init(Device(), kQueueTypes[i], kQueueNames[i]);

            // One list for each pair of queue and thread, at q * 4 + t: queue 2, thread 3 uses
            // entry 11. The outer vector is sized before the threads start, so they write to
            // separate lists without a lock and nothing moves under them.
            std::vector<std::vector<uint64_t>> values(queues.size() * kThreads);
            std::vector<std::thread>           threads;
            for (size_t q = 0; q < queues.size(); ++q)
            {
                for (int t = 0; t < kThreads; ++t)
                {
                    // q and t are captured by value because the loops change them while the
                    // threads run. The rest is captured by reference and outlives the joins below.
                    threads.emplace_back([&, q, t] {
                        std::vector<uint64_t>& mine = values[q * kThreads + t];
                        for (int i = 0; i < kSubmissions; ++i)
                        {
                            const uint64_t value = queues[q].Signal();
                            // Each thread waits for its own value while others signal higher ones
                            // on the same fence, which is the situation in which a waiter could be
                            // left behind.
                            queues[q].Wait(value);
                            mine.push_back(value);
                        }
                    });
                }
            }
            // All threads must have ended before their value lists are read without a lock.
            for (std::thread& thread : threads)
                thread.join();

            for (size_t q = 0; q < queues.size(); ++q)
            {
                SCOPED_TRACE(q);
                // Has 200 + 2 = 202 entries, so the highest value, 201, is a valid index. Entries
                // 0 and 1 stay unused because the first signal gives 2.
                std::vector<bool> taken(kThreads * kSubmissions + 2, false);
                for (int t = 0; t < kThreads; ++t)
                {
                    const std::vector<uint64_t>& mine = values[q * kThreads + t];
                    for (size_t i = 0; i < mine.size(); ++i)
                    {
                        // Both bounds are asserted, not just expected, because the value is used
                        // as an index right after.
                        ASSERT_GE(mine[i], 2u);
                        ASSERT_LT(mine[i], taken.size());
                        EXPECT_FALSE(taken[mine[i]]) << "value " << mine[i] << " given twice";
                        taken[mine[i]] = true;
                        if (i > 0)
                        {
                            // A thread takes its values one after another, so its own list must
                            // rise strictly even though other threads' values fall in between.
                            EXPECT_GT(mine[i], mine[i - 1]);
                        }
                    }
                }
                // The latest value must be 201. Together with the range and duplicate checks, this
                // means that no value was skipped.
                EXPECT_EQ(queues[q].GetLatestValue(), 1u + kThreads * kSubmissions);
                // Checked after all waits have returned, so a fence value that fell back below 201
                // would show here.
                EXPECT_GE(queues[q].GetCompletedValue(), 1u + kThreads * kSubmissions);
                // A waiter arriving now still returns.
                queues[q].Wait(1u + kThreads * kSubmissions);
            }
        }
    }

    // Follows allocators through a full cycle: taken, used by a list, executed, waited for,
    // returned and taken again.
    TEST_F(Dx12Test, ListsRecordOnPooledAllocatorsAndRunToTheirValue)
    {
        for (size_t i = 0; i < std::size(kQueueTypes); ++i)
        {
            SCOPED_TRACE(i);
            QueueRecord queue;
            queue.Init(Device(), kQueueTypes[i], kQueueNames[i]);

            // Two lists in one batch complete under one value.
            ComRef<ID3D12CommandAllocator>     allocators[2];
            ComRef<ID3D12GraphicsCommandList> lists[2];
            for (int l = 0; l < 2; ++l)
            {
                // The allocator and the list must have the same type as the queue, so the
                // allocator comes from the queue's own record.
                allocators[l] = queue.TakeAllocator(Device(), L"TestAllocator");
                ASSERT_EQ(Device()->CreateCommandList(0, kQueueTypes[i], allocators[l].Get(), nullptr, IID_ID3D12GraphicsCommandList,
                                                      lists[l].PutVoid()),
                          S_OK);
                // A new D3D12 list is open for recording and must be closed before it can be
                // executed, even when empty.
                EXPECT_EQ(lists[l]->Close(), S_OK);
            }
            // Neither allocator has been returned yet, so the second request can't receive the
            // first one again.
            EXPECT_NE(allocators[0].Get(), allocators[1].Get());
            ID3D12CommandList* batch[] = { lists[0].Get(), lists[1].Get() };
            const uint64_t     value   = queue.Execute(2, batch);
            // The batch of two lists takes a single value, 2, the first after the fence's starting
            // value of 1.
            EXPECT_EQ(value, 2u);
            // The wait must come before the allocators are returned, because D3D12 forbids
            // resetting one while the GPU still executes its commands.
            queue.Wait(value);

            // Returned allocators come back in order, reset for new recording.
            ID3D12CommandAllocator* pFirst = allocators[0].Get();
            // The raw pointers are kept only to compare identity, since the references are moved
            // away next.
            ID3D12CommandAllocator* pSecond = allocators[1].Get();
            queue.ReturnAllocator(std::move(allocators[0]));
            queue.ReturnAllocator(std::move(allocators[1]));
            ComRef<ID3D12CommandAllocator> again = queue.TakeAllocator(Device(), L"TestAllocator");
            // The first allocator returned is the first handed out again.
            EXPECT_EQ(again.Get(), pFirst);
            // A closed list can be reset onto a different or a reset allocator, so the existing
            // list is reused.
            ASSERT_EQ(lists[0]->Reset(again.Get(), nullptr), S_OK);
            EXPECT_EQ(lists[0]->Close(), S_OK);
            ID3D12CommandList* second[] = { lists[0].Get() };
            queue.Wait(queue.Execute(1, second));
            // Only one of the two returned allocators was taken again, so the other is still
            // waiting in the pool.
            EXPECT_EQ(queue.TakeAllocator(Device(), L"TestAllocator").Get(), pSecond);
        }
    }

    // ---------------------------------------------------------------- feature report

    TEST_F(Dx12Test, FeatureReportOfThisDevice)
    {
        // Reading and deciding are separate steps, which lets the next tests feed the decision
        // with made-up answers and no device.
        const DX12FeatureReads reads = ReadDX12Features(Device());
        EXPECT_TRUE(reads.OptionsRead);
        EXPECT_TRUE(reads.Options1Read);
        const DX12Capabilities caps = DecideDX12Capabilities(reads);
        // No 16-bit precision, no ray tracing, shader model 5.1 and no lane range on vkd3d 1.2.
        EXPECT_EQ(caps.Features, 0u);
        EXPECT_EQ(caps.Model, ShaderModel::SM5_1);
        // Even without a reported lane range the decision gives a usable one, never 0.
        EXPECT_GT(caps.MinWaveLanes, 0u);
        EXPECT_GE(caps.MaxWaveLanes, caps.MinWaveLanes);
    }

    TEST(DX12FeatureDecision, FromTheQueriesAnswers)
    {
        // A set of answers in which everything is offered. Each case below starts from it and
        // changes one answer, so a difference in the result comes from that change.
        DX12FeatureReads full;
        full.OptionsRead                    = true;
        full.Options.MinPrecisionSupport    = D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT;
        full.Options1Read                   = true;
        full.Options1.WaveOps               = TRUE;
        full.Options1.WaveLaneCountMin      = 32;
        full.Options1.WaveLaneCountMax      = 64;
        full.Options5Read                   = true;
        // The tier is ten times its version, so 11 is 1.1 and the case below uses 10 for 1.0. In
        // the shader model each hex digit is one part of the version, so 0x67 is 6.7.
        full.Options5.RaytracingTier        = static_cast<D3D12_RAYTRACING_TIER>(11);
        full.ShaderModelRead                = true;
        full.ShaderModel                    = static_cast<D3D_SHADER_MODEL>(0x67);

        constexpr uint32_t kAll = static_cast<uint32_t>(DeviceFeature::FP16 | DeviceFeature::RT_1_0 | DeviceFeature::RT_1_1 |
                                                        DeviceFeature::WaveSize);
        struct Case
        {
            const char* Name;
            // The lambdas in the table capture nothing, so they convert to this plain function
            // pointer.
            void (*Change)(DX12FeatureReads&);
            uint32_t    Features;
            ShaderModel Model;
            uint32_t    MinLanes;
            uint32_t    MaxLanes;
            bool        ModelError;
        };
        // A lane range without wave operations or from a failed query becomes 32..32, although the
        // failed case still has 64 stored: the read flag decides. WaveSize is present with model
        // 6.7 and absent at 6.5 and below. A model that isn't known, such as 7.0, gives 5.1 with
        // an error, while a failed query gives 6.2 without one.
        const Case cases[] = {
            { "everything", [](DX12FeatureReads&) {}, kAll, ShaderModel::SM6_7, 32, 64, false },
            { "no wave operations, lanes 0..0", [](DX12FeatureReads& r) { r.Options1.WaveOps = FALSE; r.Options1.WaveLaneCountMin = 0; r.Options1.WaveLaneCountMax = 0; },
              kAll, ShaderModel::SM6_7, 32, 32, false },
            { "failed OPTIONS1", [](DX12FeatureReads& r) { r.Options1Read = false; }, kAll, ShaderModel::SM6_7, 32, 32, false },
            { "eight lanes", [](DX12FeatureReads& r) { r.Options1.WaveLaneCountMin = 8; r.Options1.WaveLaneCountMax = 8; },
              kAll, ShaderModel::SM6_7, 8, 8, false },
            { "failed OPTIONS", [](DX12FeatureReads& r) { r.OptionsRead = false; },
              kAll & ~static_cast<uint32_t>(DeviceFeature::FP16), ShaderModel::SM6_7, 32, 64, false },
            { "ray-tracing tier 1.0", [](DX12FeatureReads& r) { r.Options5.RaytracingTier = static_cast<D3D12_RAYTRACING_TIER>(10); },
              kAll & ~static_cast<uint32_t>(DeviceFeature::RT_1_1), ShaderModel::SM6_7, 32, 64, false },
            { "model 6.5", [](DX12FeatureReads& r) { r.ShaderModel = static_cast<D3D_SHADER_MODEL>(0x65); },
              kAll & ~static_cast<uint32_t>(DeviceFeature::WaveSize), ShaderModel::SM6_5, 32, 64, false },
            { "model 7.0", [](DX12FeatureReads& r) { r.ShaderModel = static_cast<D3D_SHADER_MODEL>(0x70); },
              kAll & ~static_cast<uint32_t>(DeviceFeature::WaveSize), ShaderModel::SM5_1, 32, 64, true },
            { "failed SHADER_MODEL", [](DX12FeatureReads& r) { r.ShaderModelRead = false; },
              kAll & ~static_cast<uint32_t>(DeviceFeature::WaveSize), ShaderModel::SM6_2, 32, 64, false },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            LogCapture       log;
            // Works on a copy, so one case's change doesn't carry over to the next.
            DX12FeatureReads reads = full;
            c.Change(reads);
            const DX12Capabilities caps = DecideDX12Capabilities(reads);
            EXPECT_EQ(caps.Features, c.Features);
            EXPECT_EQ(caps.Model, c.Model);
            EXPECT_EQ(caps.MinWaveLanes, c.MinLanes);
            EXPECT_EQ(caps.MaxWaveLanes, c.MaxLanes);
            // Compared with the expected flag, so an error logged for a known model or a failed
            // query also fails.
            EXPECT_EQ(log.Contains(LogLevel::Error, L"device_dx12::DxToVessraShaderModel: Unsupported ShaderModel detected. Please add it."),
                      c.ModelError);
        }
    }

    TEST(DX12FeatureDecision, MissingRequestedFeaturesWarnButDoNotStop)
    {
        // Requests FP16, ray tracing 1.1 and at least model 6.0, while the capabilities below stop
        // at model 5.1, so each of the three requests should give its own warning.
        FrameworkConfig config;
        config.FP16           = true;
        config.RT_1_1         = true;
        config.MinShaderModel = ShaderModel::SM6_0;
        DX12Capabilities caps;
        caps.Model = ShaderModel::SM5_1;
        LogCapture log;
        EXPECT_NO_THROW(WarnMissingRequestedFeatures(config, caps));
        EXPECT_TRUE(log.Contains(LogLevel::Warning, L"FP16 support requested but unsupported on this device."));
        EXPECT_TRUE(log.Contains(LogLevel::Warning, L"DXR 1.1 support requested but unsupported on this device."));
        EXPECT_TRUE(log.Contains(LogLevel::Warning, L"This device does not support the minimum requested ShaderModel."));
        // Ray tracing 1.0 was not requested, so it gives no warning: warnings follow the requests,
        // not everything the device lacks.
        EXPECT_FALSE(log.Contains(LogLevel::Warning, L"DXR 1.0 support requested"));
        EXPECT_FALSE(log.Contains(LogLevel::Error, L""));
    }

} // namespace vessra
