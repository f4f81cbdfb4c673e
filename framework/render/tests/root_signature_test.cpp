/*
 * Tests how a root signature description collects bindings, rejects conflicts and turns into
 * Vulkan layouts and pools. The first group works on descriptions and free functions without a
 * device: bindings are added, then grouped by type, counted for a pool or compared with invented
 * limits. The second group builds real signatures through the GPU fixture and checks offsets,
 * layouts and the device's own limits. Conflicts in registers or pipeline type are raised while
 * bindings are added, whereas device limits are checked when the signature is created. Failures
 * throw an int, and most tests also look for the fatal message.
 */
#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "render/root_signature.h"
#include "render/vk/device_vk.h"
#include "render/vk/root_signature_vk.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vessra;

namespace
{
    using DescAction = std::function<void(RootSignatureDesc&)>;

    // Three default samplers used wherever static samplers are needed. Their contents do not
    // matter to these tests, just their number and the fact that the pointer is not null.
    const SamplerDesc kThreeSamplers[3] = {};

    // [SECTION] Description: overlaps and pipeline type (no device needed)

    TEST(RootSignatureDescTest, OverlapsAreCheckedPerRegisterClass)
    {
        // First is applied to an empty description and must succeed; Second is the call under
        // test.
        struct Case
        {
            const char*    Name;
            DescAction     First;
            DescAction     Second;
            const wchar_t* Expected; // null: accepted
        };
        // A binding index is the register plus an offset for its class: 0 for SRVs, 1000 for
        // samplers, 2000 for UAVs and 3000 for constant buffers. An overlap message names the
        // start of the new range, not the register that collides: UAVs 2 to 3 over an existing 3
        // report 2002, although the clash is at 2003.
        const Case cases[] = {
            { "buffer UAV beside buffer SRV at register 0", [](auto& d) { d.AddBufferSRVSet(0, ShaderBindStage::Compute, 1); },
              [](auto& d) { d.AddBufferUAVSet(0, ShaderBindStage::Compute, 1); }, nullptr },
            { "texture UAVs 2-3 over 3", [](auto& d) { d.AddTextureUAVSet(3, ShaderBindStage::Compute, 1); },
              [](auto& d) { d.AddTextureUAVSet(2, ShaderBindStage::Compute, 2); }, L"There is already a binding at index 2002." },
            { "texture UAV 4 after 3", [](auto& d) { d.AddTextureUAVSet(3, ShaderBindStage::Compute, 1); },
              [](auto& d) { d.AddTextureUAVSet(4, ShaderBindStage::Compute, 1); }, nullptr },
            { "dynamic sampler over static sampler", [](auto& d) { d.AddSamplerSet(0, ShaderBindStage::Pixel, 1, kThreeSamplers); },
              [](auto& d) { d.AddDynamicSamplerSet(0, ShaderBindStage::Pixel, 1); }, L"There is already a binding at index 1000." },
            // Different types of one register class would share a Vulkan binding number.
            { "buffer UAV over texture UAV", [](auto& d) { d.AddTextureUAVSet(1, ShaderBindStage::Compute, 1); },
              [](auto& d) { d.AddBufferUAVSet(1, ShaderBindStage::Compute, 1); }, L"There is already a binding at index 2001." },
            { "buffer SRV over texture SRV range", [](auto& d) { d.AddTextureSRVSet(0, ShaderBindStage::Compute, 4); },
              [](auto& d) { d.AddBufferSRVSet(3, ShaderBindStage::Compute, 1); }, L"There is already a binding at index 3." },
            { "constant buffers 0-1 over 1", [](auto& d) { d.AddConstantBufferView(1, ShaderBindStage::Compute, 1); },
              [](auto& d) { d.AddConstantBufferView(0, ShaderBindStage::Compute, 2); }, L"There is already a binding at index 3000." },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // Made anew for each case, so a message left by an earlier overlap cannot satisfy a
            // later check.
            LogCapture        log;
            RootSignatureDesc desc;
            // Stands outside any expectation on purpose: if the first call threw, the case itself
            // would be wrong.
            c.First(desc);
            if (c.Expected == nullptr)
            {
                EXPECT_NO_THROW(c.Second(desc));
                continue;
            }
            EXPECT_THROW(c.Second(desc), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, c.Expected));
        }

        RootSignatureDesc desc;
        desc.AddBufferSRVSet(0, ShaderBindStage::Compute, 1);
        desc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
        // ASSERT, because the next lines index the vector.
        ASSERT_EQ(desc.m_pSignatureBindings->BindingSets.size(), 2u);
        EXPECT_EQ(desc.m_pSignatureBindings->BindingSets[0].BindingIndex, 0u);
        // Register 0 is used twice without a clash because the UAV offset moves the second one to
        // 2000. The sets keep the order in which they were added.
        EXPECT_EQ(desc.m_pSignatureBindings->BindingSets[1].BindingIndex, 2000u);
    }

    TEST(RootSignatureDescTest, ADescriptionServesGraphicsOrCompute)
    {
        LogCapture log;
        {
            RootSignatureDesc desc;
            // The first binding fixes the pipeline type. Vertex and pixel stages together still
            // count as graphics, and from then on a compute binding is refused.
            desc.AddConstantBufferView(0, ShaderBindStage::Vertex | ShaderBindStage::Pixel, 1);
            EXPECT_EQ(desc.m_pipelineType, PipelineType::Graphics);
            EXPECT_THROW(desc.AddTextureSRVSet(0, ShaderBindStage::Compute, 1), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Root signature is already set for another pipeline than compute."));
        }
        {
            RootSignatureDesc desc;
            desc.AddBufferUAVSet(0, ShaderBindStage::Compute, 1);
            EXPECT_EQ(desc.m_pipelineType, PipelineType::Compute);
            // The same register would be free, as SRVs and UAVs do not share indices, so the
            // refusal can come only from the stage.
            EXPECT_THROW(desc.AddTextureSRVSet(0, ShaderBindStage::Pixel, 1), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Root signature is already set for another pipeline than graphics."));
        }
        {
            RootSignatureDesc desc;
            desc.AddSamplerSet(0, ShaderBindStage::Compute, 3, kThreeSamplers);
            EXPECT_EQ(desc.m_pSignatureBindings->StaticSamplers.size(), 3u);
            // The static samplers above occupy registers 0 to 2, so register 4 is free and the
            // throw is due to the null sampler pointer.
            EXPECT_THROW(desc.AddSamplerSet(4, ShaderBindStage::Compute, 1, nullptr), int);
        }
    }

    TEST(RootSignatureDescTest, BindingDescriptionsAreGroupedByType)
    {
        // Deliberately unsorted, with the texture SRV between two buffer UAVs, so that grouping
        // has to move something.
        const std::vector<BindingDesc> sets = {
            { BindingType::BufferUAV, 0, 2000, 1 },
            { BindingType::TextureSRV, 0, 0, 1 },
            { BindingType::BufferUAV, 1, 2001, 1 },
        };
        std::vector<BindingDesc>               grouped;
        // Left uninitialised, so GroupBindingDescs has to write every entry, including -1 for
        // types that do not occur.
        std::array<int32_t, kBindingTypeCount> first;
        GroupBindingDescs(sets, grouped, first);
        ASSERT_EQ(grouped.size(), 3u);
        EXPECT_EQ(grouped[0].Type, BindingType::TextureSRV);
        // Within a type the original order is kept: 2000 was added before 2001.
        EXPECT_EQ(grouped[1].BindingIndex, 2000u);
        EXPECT_EQ(grouped[2].BindingIndex, 2001u);
        for (uint32_t type = 0; type < kBindingTypeCount; ++type)
        {
            // The SRV group starts at 0 and holds one entry, so the UAV group starts at 1.
            // Checking all types also covers the -1 entries.
            const int32_t expected = type == static_cast<uint32_t>(BindingType::TextureSRV)  ? 0
                                     : type == static_cast<uint32_t>(BindingType::BufferUAV) ? 1
                                                                                              : -1;
            EXPECT_EQ(first[type], expected) << "type " << type;
        }
    }

    TEST(RootSignatureDescTest, PoolSizesCountEveryCopy)
    {
        const std::vector<BindingDesc> bindings = {
            { BindingType::TextureSRV, 0, 0, 2 },
            { BindingType::BufferSRV, 2, 2, 1 },
            { BindingType::BufferUAV, 0, 2000, 3 },
            { BindingType::RootConstant, 0, 3000, 1 },
        };
        // Three static samplers and three copies of the set. The samplers are passed as a number
        // because they are not in the binding list.
        const std::vector<VkDescriptorPoolSize> sizes = ComputeDescriptorPoolSizes(bindings, 3, 3);
        // Returns the first match, so a type listed twice would be counted too low. The unsigned 0
        // gives both return statements the same type, which the lambda's deduced return type
        // needs.
        auto amount = [&sizes](VkDescriptorType type) {
            for (const VkDescriptorPoolSize& size : sizes)
                if (size.type == type)
                    return size.descriptorCount;
            return 0u;
        };
        // One binding of 2 textures, times 3 copies.
        EXPECT_EQ(amount(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE), 6u);
        // One SRV buffer and three UAV buffers make 4, times 3 copies.
        EXPECT_EQ(amount(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER), 12u); // SRV and UAV buffers share a type
        EXPECT_EQ(amount(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC), 3u);
        EXPECT_EQ(amount(VK_DESCRIPTOR_TYPE_SAMPLER), 9u); // 3 static samplers x 3 copies
        // Types that are not used must be left out, since Vulkan does not accept a pool size with
        // a count of zero.
        EXPECT_EQ(sizes.size(), 4u);
    }

    TEST(RootSignatureDescTest, DeviceLimitsAreCheckedPerStageAndPerSet)
    {
        DescriptorLimits limits;
        // Invented limits, small enough to reach with a few bindings: 4 per type and stage, 8
        // resources per stage and 6 per type in the whole set. The gaps between them let each
        // failing case below break a single limit.
        limits.PerStageSamplers = limits.PerStageUniformBuffers = limits.PerStageStorageBuffers = 4;
        limits.PerStageSampledImages = limits.PerStageStorageImages = limits.PerStageAccelerationStructures = 4;
        limits.PerStageResources = 8;
        limits.SetSamplers = limits.SetUniformBuffers = limits.SetUniformBuffersDynamic = limits.SetStorageBuffers = 6;
        limits.SetSampledImages = 6;
        limits.SetStorageImages = limits.SetAccelerationStructures = 6;

        struct Case
        {
            const char*    Name;
            DescAction     Fill;
            const wchar_t* Limit; // null: fits
        };
        const Case cases[] = {
            { "four textures in one stage", [](auto& d) { d.AddTextureSRVSet(0, ShaderBindStage::Pixel, 4); }, nullptr },
            { "five textures in one stage", [](auto& d) { d.AddTextureSRVSet(0, ShaderBindStage::Pixel, 5); },
              L"maxPerStageDescriptorSampledImages" },
            { "four per stage, eight in the set",
              [](auto& d) {
                  // Each stage sees 4 textures and stays within its limit, but the set holds 8 and
                  // its limit is 6. The second range starts at register 4 to avoid an overlap.
                  d.AddTextureSRVSet(0, ShaderBindStage::Vertex, 4);
                  d.AddTextureSRVSet(4, ShaderBindStage::Pixel, 4);
              },
              L"maxDescriptorSetSampledImages" },
            { "static and dynamic samplers together",
              [](auto& d) {
                  // 3 static and 2 dynamic samplers make 5, above the stage limit of 4 but within
                  // the set limit of 6. Static samplers therefore count although they are kept in
                  // a separate list.
                  d.AddSamplerSet(0, ShaderBindStage::Compute, 3, kThreeSamplers);
                  d.AddDynamicSamplerSet(3, ShaderBindStage::Compute, 2);
              },
              L"maxPerStageDescriptorSamplers" },
            { "resources in one stage",
              [](auto& d) {
                  // No single type exceeds 4, but 4 textures, 4 buffers and 1 constant buffer make
                  // 9 resources where 8 are allowed.
                  d.AddTextureSRVSet(0, ShaderBindStage::Compute, 4);
                  d.AddBufferUAVSet(0, ShaderBindStage::Compute, 4);
                  d.AddConstantBufferView(0, ShaderBindStage::Compute, 1);
              },
              L"maxPerStageResources" },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            LogCapture        log;
            RootSignatureDesc desc;
            c.Fill(desc);
            if (c.Limit == nullptr)
            {
                EXPECT_NO_THROW(CheckDescriptorLimits(L"FitsSignature", *desc.m_pSignatureBindings, limits));
                continue;
            }
            EXPECT_THROW(CheckDescriptorLimits(L"TooBigSignature", *desc.m_pSignatureBindings, limits), int);
            // The message has to name both the signature and the exceeded limit, so that the log
            // alone shows what to reduce.
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"TooBigSignature"));
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, c.Limit));
        }
    }
} // namespace

// [SECTION] Layouts on the device

namespace vessra
{
    using RootSignatureTest = GpuTest;

    TEST_F(RootSignatureTest, LayoutsBuildCleanlyUnderValidation)
    {
        // Bindings are added out of order by type and register, for example constant buffer 1
        // before 0, so the result depends on grouping and not on the order of the calls. The
        // registers within each class stay distinct.
        RootSignatureDesc desc;
        desc.AddBufferUAVSet(0, ShaderBindStage::Compute, 2);
        desc.AddTextureSRVSet(0, ShaderBindStage::Compute, 2);
        desc.AddBufferSRVSet(2, ShaderBindStage::Compute, 1);
        desc.AddTextureUAVSet(2, ShaderBindStage::Compute, 1);
        desc.AddDynamicSamplerSet(0, ShaderBindStage::Compute, 1);
        desc.AddSamplerSet(1, ShaderBindStage::Compute, 3, kThreeSamplers);
        desc.AddConstantBufferView(1, ShaderBindStage::Compute, 1);
        desc.AddConstantBufferView(0, ShaderBindStage::Compute, 1);

        std::unique_ptr<RootSignature> pSignature = RootSignature::CreateRootSignature(L"LayoutTest", desc);
        RootSignatureInternal*         pInternal  = pSignature->GetImpl();
        EXPECT_NE(pInternal->GetDescriptorSetLayout(), VK_NULL_HANDLE);
        // The three static samplers are baked into the set layout as immutable samplers and
        // reported separately from the dynamic one.
        EXPECT_EQ(pInternal->GetImmutableSamplerCount(), 3u);
        EXPECT_EQ(pSignature->GetPipelineType(), PipelineType::Compute);
        EXPECT_EQ(pSignature->GetBindingDescOffset(BindingType::TextureSRV), 0);
        // Four entries come before it: two kinds of SRV and two kinds of UAV, one each. The
        // constant buffers follow at 5, so the sampler group holds just the dynamic sampler and
        // the static ones take up no entry.
        EXPECT_EQ(pSignature->GetBindingDescOffset(BindingType::Sampler), 4);
        EXPECT_EQ(pSignature->GetBindingDescOffset(BindingType::RootConstant), 5);
        // A type that was not added is reported as -1, so callers must check before using the
        // offset as an index.
        EXPECT_EQ(pSignature->GetBindingDescOffset(BindingType::AccelStruct), -1);

        // Without push-constant entries the pipeline layout has no ranges.
        EXPECT_TRUE(pInternal->GetPushConstantRanges().empty());
        const VkPipelineLayout layout = CreatePipelineLayout(pSignature.get());
        EXPECT_NE(layout, VK_NULL_HANDLE);
        // The layout and the pool below are raw Vulkan handles that belong to the caller, so the
        // test destroys them itself.
        vkDestroyPipelineLayout(GetDevice()->GetImpl()->VKDevice(), layout, nullptr);

        const VkDescriptorPool pool = pInternal->CreateDescriptorPool(3);
        EXPECT_NE(pool, VK_NULL_HANDLE);
        vkDestroyDescriptorPool(GetDevice()->GetImpl()->VKDevice(), pool, nullptr);

        LogCapture log;
        // With no push constants every register is unknown, and the lookup throws instead of
        // returning a marker value.
        EXPECT_THROW(pInternal->GetPushConstantIndex(0), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Push constant register not found."));
    }

    TEST_F(RootSignatureTest, LimitsOfTheDeviceAreEnforced)
    {
        // More samplers in one stage than any device offers.
        const uint32_t    count = GetDevice()->GetImpl()->GetProperties().limits.maxPerStageDescriptorSamplers + 1;
        RootSignatureDesc desc;
        // Adding this many samplers is accepted, since a description knows nothing of the device.
        // The limit takes effect in CreateRootSignature below.
        desc.AddDynamicSamplerSet(0, ShaderBindStage::Compute, count);
        LogCapture log;
        EXPECT_THROW(RootSignature::CreateRootSignature(L"HugeSamplerSignature", desc), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"HugeSamplerSignature"));
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"maxPerStageDescriptorSamplers"));
    }

} // namespace vessra
