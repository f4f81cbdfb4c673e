#include "backend_context_vk.h"
#include "backend_vk_test_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumora::test
{
    namespace
    {
        size_t ExpectedScratchSize(uint64_t contexts, uint64_t extensions)
        {
            // Per context: 64 job slots of 21 432 bytes, views and resources, 50 pipeline records,
            // 12 800 uniform records, one slot; then the extension records and the shared state.
            const uint64_t bytes =
                contexts * (64 * 21432 + 10240 + 50 * 184 + 12800 * 16 + 64) + extensions * 260 + 2519;
            return static_cast<size_t>(bytes & ~uint64_t(7));
        }

        uint32_t DeviceExtensionCount()
        {
            uint32_t count = 0;
            vkEnumerateDeviceExtensionProperties(vessra::GetDevice()->GetImpl()->VKPhysicalDevice(), nullptr, &count,
                                                 nullptr);
            return count;
        }

        std::map<std::string, int64_t> Snapshot()
        {
            return LiveObjects();
        }

        int64_t Delta(const std::map<std::string, int64_t>& before, const char* kind)
        {
            return LiveObjects()[kind] - (before.count(kind) ? before.at(kind) : 0);
        }
    } // namespace

    using BackendContextVKTest = BackendVKTest;

    TEST_F(BackendContextVKTest, ScratchSizeFollowsTheFormula)
    {
        EXPECT_EQ(lumGetScratchMemorySizeVK(VK_NULL_HANDLE, 3), 4790368u);
        const VkPhysicalDevice physicalDevice = vessra::GetDevice()->GetImpl()->VKPhysicalDevice();
        for (uint32_t contexts : { 1u, 3u })
        {
            SCOPED_TRACE(contexts);
            EXPECT_EQ(lumGetScratchMemorySizeVK(physicalDevice, contexts),
                      ExpectedScratchSize(contexts, DeviceExtensionCount()));
        }
    }

    // The checks run in a fixed order: a live backend first, then pointers, then the size.
    TEST_F(BackendContextVKTest, InterfaceExportReportsErrorsInOrder)
    {
        const size_t size  = m_scratch.size();
        LumInterface other = {};
        struct Case
        {
            const char* what;
            LumInterface* target;
            LumDevice device;
            void* scratch;
            size_t size;
            LumErrorCode expected;
        };
        const Case idle[] = {
            { "null interface", nullptr, m_device, m_scratch.data(), size, LUM_ERROR_INVALID_POINTER },
            { "null scratch", &other, m_device, nullptr, size, LUM_ERROR_INVALID_POINTER },
            { "null device", &other, nullptr, m_scratch.data(), size, LUM_ERROR_INVALID_POINTER },
            { "null interface before small size", nullptr, m_device, m_scratch.data(), 8, LUM_ERROR_INVALID_POINTER },
            { "one byte short", &other, m_device, m_scratch.data(), size - 1, LUM_ERROR_INSUFFICIENT_MEMORY },
            { "exact size", &other, m_device, m_scratch.data(), size, LUM_OK },
        };
        for (const Case& c : idle)
        {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(lumGetInterfaceVK(c.target, c.device, c.scratch, c.size, kMaxContexts), c.expected);
        }

        CreateContext();
        EXPECT_EQ(lumGetInterfaceVK(nullptr, nullptr, nullptr, 0, kMaxContexts), LUM_ERROR_BACKEND_API_ERROR);
        EXPECT_EQ(lumGetInterfaceVK(&other, m_device, m_scratch.data(), size, kMaxContexts),
                  LUM_ERROR_BACKEND_API_ERROR);
    }

    // Slots, indices, views and pipeline records are handed out from the bottom again when a slot
    // is reused; the shared state lives exactly as long as some context does.
    TEST_F(BackendContextVKTest, ContextsReuseSlotsAndReleaseSharedStateWithTheLast)
    {
        const auto before     = Snapshot();
        const uint32_t first  = CreateContext();
        const uint32_t second = CreateContext();
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, 1u);
        EXPECT_EQ(Delta(before, "DescriptorPool"), 1);
        EXPECT_EQ(Delta(before, "Memory"), 1); // one allocation backs the whole uniform ring
        EXPECT_EQ(Delta(before, "Buffer"), int64_t(BackendVKTest::kMaxContexts) * kUniformBuffersPerContext);

        // A texture and a buffer in context 0, so that its slot has moved on before it is freed.
        LumCreateResourceDescription texture = {};
        texture.resourceDescription = { LUM_RESOURCE_TYPE_TEXTURE2D, LUM_SURFACE_FORMAT_R32_FLOAT, 8, 8, 1, 0, 0,
                                        LUM_RESOURCE_USAGE_UAV };
        LumResourceInternal index   = LUM_RESOURCE_NONE;
        ASSERT_EQ(m_interface.fpCreateResource(&m_interface, &texture, first, &index), LUM_OK);
        EXPECT_EQ(index, 1);
        DestroyContext(first);

        const uint32_t third = CreateContext();
        EXPECT_EQ(third, 0u);
        BackendContextVK* context       = GetBackendContextVK(&m_interface);
        const EffectContextSlotVK& slot = context->slots[third];
        EXPECT_EQ(slot.nextCreatedIndex, 1u);
        EXPECT_EQ(slot.nextViewIndex, 0u);
        EXPECT_EQ(slot.nextPipelineIndex, 0u);
        ASSERT_EQ(m_interface.fpCreateResource(&m_interface, &texture, third, &index), LUM_OK);
        EXPECT_EQ(index, 1);
        EXPECT_EQ(context->resources[1].sampledView, 0);
        EXPECT_EQ(context->resources[1].firstStorageView, 1);

        DestroyContext(second);
        DestroyContext(third);
        for (const char* kind : { "DescriptorPool", "Memory", "Buffer", "Image", "ImageView" })
        {
            SCOPED_TRACE(kind);
            EXPECT_EQ(Delta(before, kind), 0);
        }

        // Live again: the shared state is built anew.
        CreateContext();
        EXPECT_EQ(Delta(before, "DescriptorPool"), 1);
    }

    // A second destroy, or one of an id never handed out, must not touch live contexts' state.
    TEST_F(BackendContextVKTest, RefusesToDestroyAFreeSlot)
    {
        const uint32_t live  = CreateContext();
        const uint32_t other = CreateContext();
        DestroyContext(other);
        const auto before = Snapshot();
        for (uint32_t id : { other, 2u, 7u, UINT32_MAX })
        {
            SCOPED_TRACE(id);
            EXPECT_EQ(m_interface.fpDestroyBackendContext(&m_interface, id), LUM_ERROR_INVALID_ARGUMENT);
        }
        EXPECT_EQ(Delta(before, "DescriptorPool"), 0);
        EXPECT_EQ(Delta(before, "Memory"), 0);
        // The backend is still live: its interface may not be asked for again.
        LumInterface again = {};
        EXPECT_EQ(lumGetInterfaceVK(&again, m_device, m_scratch.data(), m_scratch.size(), kMaxContexts),
                  LUM_ERROR_BACKEND_API_ERROR);
        (void)live;
    }

    // With every slot taken, creation fails and counts nothing: destroying the live contexts then
    // releases the shared state and the backend can be configured again.
    TEST_F(BackendContextVKTest, FullSlotsRefuseCreationWithoutCountingIt)
    {
        const auto before = Snapshot();
        for (uint32_t i = 0; i < kMaxContexts; ++i)
            CreateContext();
        uint32_t id = UINT32_MAX;
        EXPECT_EQ(m_interface.fpCreateBackendContext(&m_interface, &id), LUM_ERROR_OUT_OF_RANGE);
        EXPECT_EQ(id, UINT32_MAX);
        for (uint32_t i = 0; i < kMaxContexts; ++i)
            DestroyContext(i);
        EXPECT_EQ(Delta(before, "DescriptorPool"), 0);
        EXPECT_EQ(Delta(before, "Memory"), 0);
        LumInterface again = {};
        EXPECT_EQ(lumGetInterfaceVK(&again, m_device, m_scratch.data(), m_scratch.size(), kMaxContexts), LUM_OK);
    }

    // A failed set-up of the shared state releases what it made and leaves the backend idle.
    TEST_F(BackendContextVKTest, FailedSetUpReleasesWhatItMade)
    {
        const auto before         = Snapshot();
        FailAllocations()         = true;
        uint32_t id               = UINT32_MAX;
        const LumErrorCode result = m_interface.fpCreateBackendContext(&m_interface, &id);
        FailAllocations()         = false;
        EXPECT_EQ(result, LUM_ERROR_OUT_OF_MEMORY);
        for (const char* kind : { "DescriptorPool", "Memory", "Buffer" })
        {
            SCOPED_TRACE(kind);
            EXPECT_EQ(Delta(before, kind), 0);
        }
        LumInterface again = {};
        EXPECT_EQ(lumGetInterfaceVK(&again, m_device, m_scratch.data(), m_scratch.size(), kMaxContexts), LUM_OK);
        EXPECT_EQ(CreateContext(), 0u);
    }

    // The capabilities come from the device's extensions; the shader model is never raised.
    TEST_F(BackendContextVKTest, CapabilitiesFollowTheDevice)
    {
        CreateContext();
        LumDeviceCapabilities capabilities = {};
        ASSERT_EQ(m_interface.fpGetDeviceCapabilities(&m_interface, &capabilities), LUM_OK);

        const VkPhysicalDevice physicalDevice                  = vessra::GetDevice()->GetImpl()->VKPhysicalDevice();
        VkPhysicalDeviceSubgroupSizeControlProperties subgroup = VkInit<VkPhysicalDeviceSubgroupSizeControlProperties>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES);
        VkPhysicalDeviceProperties2 properties =
            VkInit<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &subgroup);
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
        VkPhysicalDeviceVulkan12Features features12 =
            VkInit<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
        VkPhysicalDeviceFeatures2 features =
            VkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &features12);
        vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

        EXPECT_EQ(capabilities.minimumSupportedShaderModel, LUM_SHADER_MODEL_5_1);
        EXPECT_EQ(capabilities.waveLaneCountMin, subgroup.minSubgroupSize);
        EXPECT_EQ(capabilities.waveLaneCountMax, subgroup.maxSubgroupSize);
        EXPECT_EQ(capabilities.fp16Supported, features12.shaderFloat16 == VK_TRUE);
        EXPECT_EQ(GetSdkVersionVK(&m_interface), 0x400000u);
    }

} // namespace lumora::test
