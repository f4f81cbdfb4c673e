/*
 * Tests the Vulkan device in two ways. The first group feeds hand-made property records to the
 * functions that choose a physical device, its queue families and its shader model, so those rules
 * are checked without depending on the GPU at hand. The second group uses the fixture's live
 * device and compares what it reports, reuses, submits and logs with its Vulkan state. Where the
 * effect can't be seen from outside, a log capture or a recorder of device calls is put in place
 * just before the step under test.
 */
#include "gpu_test_fixture.h"
#include "log_capture.h"
#include "recording_device_calls.h"

#include "render/command_list.h"
#include "render/texture.h"
#include "render/vk/barrier_vk.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "render/vk/vk_check.h"

#include "core/framework.h"
#include "core/log.h"
#include "core/task_manager.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vessra
{
    // ---------------------------------------------------------------- pure decisions

    TEST(DeviceSelection, PicksHighestScoreAndLastAmongEquals)
    {
        // Fills in only the type and the API version and zeroes the rest, so the choices below can
        // depend on nothing else.
        auto props = [](VkPhysicalDeviceType type, uint32_t api) {
            VkPhysicalDeviceProperties p = {};
            p.deviceType                 = type;
            p.apiVersion                 = api;
            return p;
        };
        const uint32_t v12 = VK_API_VERSION_1_2;
        const uint32_t v11 = VK_API_VERSION_1_1;

        // The discrete GPU wins from either position, index 1 here and index 0 in the next line,
        // so list order doesn't decide between different types.
        EXPECT_EQ(SelectPhysicalDevice({ props(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, v12), props(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, v12) }, v12), 1u);
        EXPECT_EQ(SelectPhysicalDevice({ props(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, v12), props(VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, v12) }, v12), 0u);
        // On equal scores the later entry replaces the earlier one, so two equal discrete GPUs
        // give index 1.
        EXPECT_EQ(SelectPhysicalDevice({ props(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, v12), props(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, v12) }, v12), 1u);
        // The required version comes before the type: the discrete GPU only has 1.1 where 1.2 is
        // asked for, so even a CPU device beats it.
        EXPECT_EQ(SelectPhysicalDevice({ props(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, v11), props(VK_PHYSICAL_DEVICE_TYPE_CPU, v12) }, v12), 1u);
        // UINT32_MAX means that no device qualifies. A version that is too low, an unaccepted
        // device type and an empty list all end there.
        EXPECT_EQ(SelectPhysicalDevice({ props(VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, v11) }, v12), UINT32_MAX);
        EXPECT_EQ(SelectPhysicalDevice({ props(VK_PHYSICAL_DEVICE_TYPE_OTHER, v12) }, v12), UINT32_MAX);
        EXPECT_EQ(SelectPhysicalDevice({}, v12), UINT32_MAX);
    }

    TEST(DeviceQueueFamilies, SingleFamilyServesEveryQueue)
    {
        const VkQueueFamilyProperties all = { VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1, 64, { 1, 1, 1 } };
        // The second argument holds one flag per family, telling whether that family can present.
        const QueueFamilies families = ChooseQueueFamilies({ all }, { true });
        EXPECT_EQ(families.GraphicsFamily, 0u);
        EXPECT_EQ(families.ComputeFamily, 0u);
        EXPECT_EQ(families.CopyFamily, 0u);
        EXPECT_EQ(families.PresentFamily, 0u);
        EXPECT_EQ(families.PresentQueueType, QueueType::Graphics);

        const QueueFamilies headless = ChooseQueueFamilies({ all }, { false });
        // Without a presenting family both fields take their "none" values, so a caller must test
        // for them before using either as an index.
        EXPECT_EQ(headless.PresentFamily, QueueFamilies::kNone);
        EXPECT_EQ(headless.PresentQueueType, QueueType::Count);
    }

    TEST(DeviceQueueFamilies, PrefersDedicatedComputeAndCopyFamilies)
    {
        const VkQueueFamilyProperties graphics = { VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 1, 64, { 1, 1, 1 } };
        const VkQueueFamilyProperties compute  = { VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, 2, 64, { 1, 1, 1 } };
        const VkQueueFamilyProperties copy     = { VK_QUEUE_TRANSFER_BIT, 1, 64, { 1, 1, 1 } };
        // Family 0 could serve every queue and family 1 could also copy, yet each queue goes to
        // the family with the fewest other abilities: compute to 1, copy to 2.
        const QueueFamilies families = ChooseQueueFamilies({ graphics, compute, copy }, { false, true, false });
        EXPECT_EQ(families.GraphicsFamily, 0u);
        EXPECT_EQ(families.ComputeFamily, 1u);
        EXPECT_EQ(families.CopyFamily, 2u);
        // Only the compute family presents: the present queue is the compute queue.
        EXPECT_EQ(families.PresentFamily, 1u);
        EXPECT_EQ(families.PresentQueueType, QueueType::Compute);
    }

    // Starts from inputs that pass every rung and takes one ability away per case. The result must
    // be the model just below the first rung that fails, even when all higher rungs would still
    // pass.
    TEST(DeviceCapabilitiesLadder, FirstFailingRungDecides)
    {
        DeviceCapabilityInputs full;
        full.SubgroupOperations             = 0xFF | VK_SUBGROUP_FEATURE_PARTITIONED_BIT_NV;
        full.QuadOperationsInAllStages      = true;
        full.SubgroupBroadcastDynamicId     = true;
        full.Multiview                      = true;
        full.FragmentShaderBarycentric      = true;
        full.StorageBuffer16BitAccess       = true;
        full.ShaderFloat16                  = true;
        full.ShaderDenormPreserveFloat32    = true;
        full.ShaderDenormFlushToZeroFloat32 = true;
        full.RayTracingPipeline             = true;
        full.PipelineFragmentShadingRate    = true;
        full.ShaderIntegerDotProduct        = true;
        full.RayQuery                       = true;
        full.TaskShader                     = true;
        full.MeshShader                     = true;
        full.ShaderDemoteToHelperInvocation = true;
        full.SubgroupSizeControl            = true;
        // The range from 32 to 64 matters for the top rung: the last case narrows it to 32 alone
        // and drops from SM6_6 to SM6_5.
        full.SubgroupSize                   = 32;
        full.MinSubgroupSize                = 32;
        full.MaxSubgroupSize                = 64;

        struct Case
        {
            const char*            Name;
            // A plain function pointer, so the lambdas in the table can't capture anything.
            void (*Change)(DeviceCapabilityInputs&);
            ShaderModel            Expected;
        };
        // Two cases may share a rung. Losing either fp16 or denorm preservation fails the step to
        // SM6_2 and gives SM6_1, although ray tracing and mesh shaders are still there.
        const Case cases[] = {
            { "everything", [](DeviceCapabilityInputs&) {}, ShaderModel::SM6_6 },
            { "no clustered subgroups", [](DeviceCapabilityInputs& in) { in.SubgroupOperations &= ~VK_SUBGROUP_FEATURE_CLUSTERED_BIT; }, ShaderModel::SM5_1 },
            { "no quad ops in all stages", [](DeviceCapabilityInputs& in) { in.QuadOperationsInAllStages = false; }, ShaderModel::SM5_1 },
            { "no barycentrics", [](DeviceCapabilityInputs& in) { in.FragmentShaderBarycentric = false; }, ShaderModel::SM6_0 },
            { "no denorm modes", [](DeviceCapabilityInputs& in) { in.ShaderDenormPreserveFloat32 = false; }, ShaderModel::SM6_1 },
            { "no fp16", [](DeviceCapabilityInputs& in) { in.ShaderFloat16 = false; }, ShaderModel::SM6_1 },
            { "no ray tracing", [](DeviceCapabilityInputs& in) { in.RayTracingPipeline = false; }, ShaderModel::SM6_2 },
            { "no shading rate", [](DeviceCapabilityInputs& in) { in.PipelineFragmentShadingRate = false; }, ShaderModel::SM6_3 },
            { "no mesh shaders", [](DeviceCapabilityInputs& in) { in.MeshShader = false; }, ShaderModel::SM6_4 },
            { "waves 32 only", [](DeviceCapabilityInputs& in) { in.MaxSubgroupSize = 32; }, ShaderModel::SM6_5 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // Each case changes its own copy, so the losses don't add up from one case to the
            // next.
            DeviceCapabilityInputs in = full;
            c.Change(in);
            EXPECT_EQ(DecideDeviceCapabilities(in).MaxShaderModel, c.Expected);
        }

        const DeviceCapabilities caps = DecideDeviceCapabilities(full);
        // Compares the whole mask, so an extra feature bit fails the test just as a missing one
        // does.
        EXPECT_EQ(caps.Features, static_cast<uint32_t>(DeviceFeature::FP16 | DeviceFeature::RT_1_0 | DeviceFeature::RT_1_1 |
                                                       DeviceFeature::VRSTier1 | DeviceFeature::WaveSize));
        EXPECT_EQ(caps.MinWaveLanes, 32u);
        EXPECT_EQ(caps.MaxWaveLanes, 64u);

        // Without size control the lane range collapses to SubgroupSize: both ends become 8,
        // although the minimum and maximum inputs still say 32 and 64. The WaveSize feature goes
        // as well.
        DeviceCapabilityInputs noSizeControl = full;
        noSizeControl.SubgroupSizeControl    = false;
        noSizeControl.SubgroupSize           = 8;
        const DeviceCapabilities eight       = DecideDeviceCapabilities(noSizeControl);
        EXPECT_EQ(eight.MinWaveLanes, 8u);
        EXPECT_EQ(eight.MaxWaveLanes, 8u);
        EXPECT_FALSE(eight.Features & static_cast<uint32_t>(DeviceFeature::WaveSize));
    }

    // ---------------------------------------------------------------- on the device

    using DeviceTest = GpuTest;

    TEST_F(DeviceTest, ReportsTheDeviceItRuns)
    {
        Device* pDevice = GetDevice();
        EXPECT_EQ(pDevice->GetGraphicsAPI(), L"Vulkan 1.2");
        EXPECT_EQ(pDevice->GetGraphicsAPIShort(), L"VK");
        EXPECT_NE(pDevice->GetDeviceName(), L"Not Set");
        EXPECT_GE(pDevice->GetWaveLaneCountMax(), pDevice->GetWaveLaneCountMin());
        EXPECT_GT(pDevice->GetWaveLaneCountMin(), 0u);
        // Follows the device's own bits: no shading rates here means no VRS features.
        DeviceInternal* pInternal = pDevice->GetImpl();
        // The feature bit and the loaded entry point must agree, or a caller trusting the bit
        // could call through a null pointer.
        EXPECT_EQ(pDevice->HasFeature(DeviceFeature::VRSTier1), pInternal->m_vkCmdSetFragmentShadingRateKHR != nullptr);
        EXPECT_NE(pInternal->m_vkCmdBeginRenderingKHR, nullptr);
        // The frequency is above zero exactly when the device supports timestamps on its graphics
        // and compute queues; otherwise it is zero.
        EXPECT_EQ(pDevice->QueryPerformanceFrequency(QueueType::Graphics) > 0, pInternal->GetProperties().limits.timestampComputeAndGraphics == VK_TRUE);

        // Asking for shading-rate details on a device without them leaves an empty record, no crash.
        VRSFeatureInfo info;
        pDevice->GetFeatureInfo(DeviceFeature::VRSTier2, &info);
        if (!pDevice->HasFeature(DeviceFeature::VRSTier2))
        {
            EXPECT_EQ(info.NumShadingRates, 0u);
        }
    }

    TEST_F(DeviceTest, CommandPoolsAreReused)
    {
        Device* pDevice = GetDevice();
        VkCommandPool first = VK_NULL_HANDLE;
        {
            std::unique_ptr<CommandList> pList = pDevice->CreateCommandList(L"PoolA", QueueType::Compute);
            // Only the handle is kept. The list itself dies at the end of this block, which is
            // what gives its pool back.
            first = pList->GetImpl()->VKCmdPool();
            CloseCmdList(pList.get());
        }
        // The returned pool goes to the back of the free list: drain the list until it comes round.
        std::vector<std::unique_ptr<CommandList>> alive;
        bool                                      reused = false;
        // The lists stay alive in the vector, so each round takes another pool off the free list.
        // With two pools ahead of the wanted one, the third round finds it. The limit of 64 makes
        // the test fail, not hang, if the pool never comes back.
        for (int i = 0; i < 64 && !reused; ++i)
        {
            alive.push_back(pDevice->CreateCommandList(L"PoolB", QueueType::Compute));
            reused = alive.back()->GetImpl()->VKCmdPool() == first;
        }
        EXPECT_TRUE(reused);
        // Lists alive together never share a pool.
        for (size_t i = 0; i < alive.size(); ++i)
            for (size_t j = i + 1; j < alive.size(); ++j)
                EXPECT_NE(alive[i]->GetImpl()->VKCmdPool(), alive[j]->GetImpl()->VKCmdPool());
        // These lists were never submitted, so closing them before they are destroyed is enough
        // and no wait is needed.
        for (auto& pList : alive)
            CloseCmdList(pList.get());
    }

    TEST(DeviceTeardown, AMissingMessengerEntryPointIsLoggedNotThrown)
    {
        // Static, so the lambda can count without a capture and still convert to the plain
        // function pointer that Vulkan uses.
        static int s_destroyed = 0;
        const auto destroy = [](VkInstance, VkDebugUtilsMessengerEXT, const VkAllocationCallbacks*) { ++s_destroyed; };
        const auto messenger = reinterpret_cast<VkDebugUtilsMessengerEXT>(uint64_t{ 0x1234 });

        LogCapture log;
        // With no entry point the function logs an error and returns, so teardown can go on.
        EXPECT_NO_THROW(DestroyDebugMessenger(VK_NULL_HANDLE, messenger, nullptr));
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Couldn't find vkDestroyDebugUtilsMessengerEXT proc."));
        DestroyDebugMessenger(VK_NULL_HANDLE, messenger, destroy);
        // A null messenger must not reach the destroy function, so of these two calls only the
        // first is counted.
        DestroyDebugMessenger(VK_NULL_HANDLE, VK_NULL_HANDLE, destroy);
        EXPECT_EQ(s_destroyed, 1);
    }

    TEST_F(DeviceTest, ImmediateTransitionRunsOnTheGraphicsQueue)
    {
        // The empty batch must still work.
        GetDevice()->ExecuteResourceTransitionImmediate(0, nullptr);

        const TextureDesc desc = TextureDesc::Tex2D(L"Immediate", ResourceFormat::RGBA8_UNORM, 4, 4, 1, 1, ResourceFlags::None);
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::CopyDest);
        DeviceInternal*          pDevice  = GetDevice()->GetImpl();
        // Both this reading and the recorder come after the texture is created, so whatever its
        // creation submits is not counted with the transition.
        const uint64_t           before   = pDevice->GetLatestSemaphoreValue(QueueType::Graphics);
        RecordingDeviceCalls     calls(pDevice);
        const Barrier toRead = Barrier::Transition(pTexture->GetResource(), ResourceState::CopyDest, ResourceState::ShaderResource);
        pDevice->ExecuteResourceTransitionImmediate(1, &toRead);

        // Recorded with the graphics stages, submitted once on the graphics queue and complete on return.
        ASSERT_EQ(calls.Barriers.size(), 1u);
        EXPECT_EQ(calls.Barriers[0].SrcStages, GetBarrierStageMask(QueueType::Graphics));
        ASSERT_EQ(calls.Barriers[0].ImageBarriers.size(), 1u);
        EXPECT_EQ(calls.Barriers[0].ImageBarriers[0].oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        EXPECT_EQ(calls.SubmitWaitStages.size(), 1u);
        EXPECT_EQ(pDevice->GetLatestSemaphoreValue(QueueType::Graphics), before + 1);
        // Nothing waits between the call and this check, so it holds only if the call itself
        // waited for the GPU.
        EXPECT_GE(pDevice->GetCompletedValue(QueueType::Graphics), before + 1);
        // The tracked state has to move along with the real layout, as a later barrier may take
        // its starting state from it.
        EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
    }

} // namespace vessra

namespace vessra
{
    TEST_F(DeviceTest, ValidationTextIsLoggedAsWritten)
    {
        VkDebugUtilsMessengerCallbackDataEXT data = MakeVkStruct<VkDebugUtilsMessengerCallbackDataEXT>(
            VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT);
        // The percent signs are the point: used as a format string, this text would make "%d" read
        // an argument that was never passed.
        data.pMessage = "100% of 50%d tested";
        // VK_FALSE tells Vulkan not to abort the call that caused the message.
        EXPECT_EQ(VulkanDebugCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT, &data, nullptr),
                  VK_FALSE);
        // Raising the starting count by one keeps this deliberate message from counting as a
        // validation error of the test.
        ++m_validationMessagesAtStart; // this one was on purpose
        // Flushing comes before reading, so the message has reached the store that GetMessages
        // copies from.
        Log::Flush();
        std::vector<std::pair<LogLevel, std::wstring>> messages;
        Log::GetMessages(messages, static_cast<uint32_t>(LogLevel::Warning));
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.back().second.find(L"validation layer: 100% of 50%d tested"), std::wstring::npos) << messages.back().second.c_str();
    }

} // namespace vessra
