// The Direct3D 12 device as the framework makes it (Device::CreateDevice over vkd3d and lavapipe,
// validation on): what it reports, its queues, and how it follows what this runtime lacks.

#include "../gpu_test_fixture.h"
#include "../log_capture.h"

#include "render/command_list.h"
#include "render/dx12/command_list_dx12.h"
#include "render/dx12/device_dx12.h"

#include "core/framework.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vessra
{
    using DeviceDx12Test = GpuTest;

    namespace
    {
        constexpr QueueType kQueues[] = { QueueType::Graphics, QueueType::Compute, QueueType::Copy };

        uint64_t SubmitEmpty(Device* pDevice, QueueType type)
        {
            std::unique_ptr<CommandList> pList = pDevice->CreateCommandList(L"Empty", type);
            CloseCmdList(pList.get());
            std::vector<CommandList*> lists = { pList.get() };
            const uint64_t            value = pDevice->ExecuteCommandLists(lists, type);
            pDevice->WaitOnQueue(value, type);
            return value;
        }
    } // namespace

    TEST_F(DeviceDx12Test, ReportsTheDeviceItRunsAndWhatTheRuntimeLacks)
    {
        Device*         pDevice   = GetDevice();
        DeviceInternal* pInternal = pDevice->GetImpl();
        EXPECT_EQ(pDevice->GetGraphicsAPIShort(), L"DX12");
        EXPECT_EQ(pDevice->GetGraphicsAPI(), L"DirectX 12 AgilitySDK v.608");
        EXPECT_EQ(pDevice->GetDriverVersion(), L"Enable KIV for Driver Version");
        EXPECT_NE(pDevice->GetDeviceName().find(L"llvmpipe"), std::wstring::npos);
        // 12_0 is refused here: the device follows the highest level offered.
        EXPECT_EQ(pInternal->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
        EXPECT_EQ(pDevice->GetShaderModel(), ShaderModel::SM5_1);
        // No wave operations (lanes 0..0 from the runtime): the lane counts keep 32, never 0.
        EXPECT_EQ(pDevice->GetWaveLaneCountMin(), 32u);
        EXPECT_EQ(pDevice->GetWaveLaneCountMax(), 32u);
        for (DeviceFeature feature : { DeviceFeature::FP16, DeviceFeature::VRSTier1, DeviceFeature::VRSTier2, DeviceFeature::RT_1_0,
                                       DeviceFeature::RT_1_1, DeviceFeature::WaveSize })
            EXPECT_FALSE(pDevice->HasFeature(feature)) << static_cast<uint32_t>(feature);
        EXPECT_FALSE(pInternal->HasAccelerationStructures());
        EXPECT_NE(pInternal->GetD3D12Allocator(), nullptr);
        EXPECT_EQ(pInternal->GetSurface(), VK_NULL_HANDLE); // headless
    }

    TEST_F(DeviceDx12Test, EveryQueueHasTimestampsAndNoOtherQueueExists)
    {
        Device* pDevice = GetDevice();
        // The copy queue has timestamps too on this runtime: asking for them is no error.
        LogCapture log;
        for (QueueType type : kQueues)
            EXPECT_EQ(pDevice->QueryPerformanceFrequency(type), 1000000000ull) << static_cast<uint32_t>(type);
        EXPECT_FALSE(log.Contains(LogLevel::Error, L"invalid device queue"));
        // Beyond the three records there is nothing to read.
        EXPECT_THROW(pDevice->QueryPerformanceFrequency(QueueType::Count), int);
        EXPECT_THROW(pDevice->CreateCommandList(L"Nowhere", QueueType::Count), int);
    }

    TEST_F(DeviceDx12Test, ShadingRateDetailsAreTheBasicRatesWithoutTiles)
    {
        VRSFeatureInfo info;
        GetDevice()->GetFeatureInfo(DeviceFeature::VRSTier2, &info);
        ASSERT_EQ(info.NumShadingRates, 4u);
        const ShadingRate expected[] = { ShadingRate::ShadingRate_1X1, ShadingRate::ShadingRate_1X2, ShadingRate::ShadingRate_2X1,
                                         ShadingRate::ShadingRate_2X2 };
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(info.ShadingRates[i], expected[i]);
        EXPECT_EQ(info.Combiners, 31u);
        EXPECT_FALSE(info.AdditionalShadingRatesSupported);
        EXPECT_EQ(info.MaxTileSize[0], 0u);

        // Other features leave the record alone.
        VRSFeatureInfo untouched;
        GetDevice()->GetFeatureInfo(DeviceFeature::FP16, &untouched);
        EXPECT_EQ(untouched.NumShadingRates, 0u);
    }

    TEST_F(DeviceDx12Test, ANewDeviceStartsEveryQueueAtOneAndWaitsReallyWait)
    {
        std::unique_ptr<Device> pOther = Device::CreateDevice();
        for (QueueType type : kQueues)
        {
            SCOPED_TRACE(static_cast<uint32_t>(type));
            // The fences start at 1: waits for 0 and 1 return at once, the first submission gets 2.
            pOther->WaitOnQueue(0, type);
            pOther->WaitOnQueue(1, type);
            EXPECT_EQ(SubmitEmpty(pOther.get(), type), 2u);
            // The wait returned only once the fence got there.
            EXPECT_GE(pOther->GetImpl()->GetCompletedValue(type), 2u);
        }
    }

    TEST_F(DeviceDx12Test, ManyThreadsPerQueueGetDistinctIncreasingValues)
    {
        // A value taken outside the submission lock could land after a higher one, moving the
        // fence back and leaving that waiter blocked: the test program's time-out catches it.
        constexpr int kThreads     = 4;
        constexpr int kSubmissions = 50;
        Device*       pDevice      = GetDevice();
        for (QueueType type : kQueues)
        {
            SCOPED_TRACE(static_cast<uint32_t>(type));
            std::vector<std::vector<uint64_t>> values(kThreads);
            std::vector<std::thread>           threads;
            for (int t = 0; t < kThreads; ++t)
            {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kSubmissions; ++i)
                        values[t].push_back(SubmitEmpty(pDevice, type));
                });
            }
            for (std::thread& thread : threads)
                thread.join();
            std::vector<uint64_t> all;
            for (const std::vector<uint64_t>& perThread : values)
            {
                EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
                all.insert(all.end(), perThread.begin(), perThread.end());
            }
            std::sort(all.begin(), all.end());
            EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "two submissions share a value";
        }
    }

    TEST_F(DeviceDx12Test, RefusedStablePowerStateTurnsTheKeyOffAndKeepsAWorkingDevice)
    {
        // This runtime refuses stable power: both errors, the key off, then a new device that works.
        FrameworkConfig* pConfig = GetConfig();
        pConfig->StablePowerState = true;
        LogCapture              log;
        std::unique_ptr<Device> pOther = Device::CreateDevice();
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Error: ID3D12Device::SetStablePowerState(true) failed:"));
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"S_OK"));
        EXPECT_FALSE(pConfig->StablePowerState);
        EXPECT_EQ(SubmitEmpty(pOther.get(), QueueType::Graphics), 2u);
    }

    TEST_F(DeviceDx12Test, WithoutTheGpuServicesLibraryTheDeviceIsCreatedDirectly)
    {
        FrameworkConfig* pConfig = GetConfig();
        pConfig->KIVEnabled      = true;
        std::unique_ptr<Device> pOther = Device::CreateDevice();
        pConfig->KIVEnabled = false;
        EXPECT_EQ(pOther->GetDriverVersion(), L"Enable KIV for Driver Version");
        EXPECT_EQ(SubmitEmpty(pOther.get(), QueueType::Graphics), 2u);
    }

    TEST_F(DeviceDx12Test, ValidationIsTheVulkanLayerOnVkd3dsInstance)
    {
        // The runtime has no debug interface; the device still starts with validation on, warns,
        // and the layer sees vkd3d's own calls (the fixture fails on any of its messages).
        FrameworkConfig* pConfig = GetConfig();
        ASSERT_TRUE(pConfig->CpuValidationLayerEnabled);
        LogCapture              log;
        std::unique_ptr<Device> pOther = Device::CreateDevice();
        EXPECT_TRUE(log.Contains(LogLevel::Warning, L"The Direct3D 12 debug layer is not available here"));
    }

} // namespace vessra
