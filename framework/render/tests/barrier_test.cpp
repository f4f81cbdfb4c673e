/*
 * Checks how resource states become Vulkan access masks, image layouts and pipeline stages, and
 * how the tracked state of a texture follows the barriers run on it. The BarrierMapping tests call
 * the mapping functions directly and need no device. The BarrierTest ones take their device from
 * the GpuTest fixture, push barriers through ExecuteResourceTransitionImmediate and read the state
 * back from the resource. Critical errors surface as a thrown int, so a refused call is expected
 * with EXPECT_THROW. In the tracking test every step starts from the state the steps before it
 * left, so their order matters.
 */
#include "gpu_readback.h"
#include "gpu_test_fixture.h"

#include "render/vk/barrier_vk.h"

namespace vessra
{
    // Runs the access query and the layout query over one table. The two expectations are flagged
    // separately because they fail independently: VertexBufferResource has an access mask but no
    // image layout, GenericRead has a layout but no access mask, and ResolveDest has neither.
    TEST(BarrierMapping, AccessMasksAndLayoutsOfEveryNamedState)
    {
        struct Row
        {
            ResourceState State;
            bool          HasAccess; // false: the access query is critical
            // Compared only when HasAccess is true, so the {} in the other rows is a filler that
            // is not read; Layout and HasLayout work the same way.
            VkAccessFlags Access;
            bool          HasLayout; // false: the layout query is critical
            VkImageLayout Layout;
        };
        // The last row joins two states that each have a mapping of their own. The combination
        // must still throw from both queries, so a state is looked up as a whole and not bit by
        // bit.
        const Row rows[] = {
            { ResourceState::Common, true, VK_ACCESS_NONE, true, VK_IMAGE_LAYOUT_GENERAL },
            { ResourceState::VertexBufferResource, true, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT, false, {} },
            { ResourceState::ConstantBufferResource, true, VK_ACCESS_UNIFORM_READ_BIT, false, {} },
            { ResourceState::IndexBufferResource, true, VK_ACCESS_INDEX_READ_BIT, false, {} },
            { ResourceState::RenderTargetResource, true, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, true, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL },
            { ResourceState::UnorderedAccess, true, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT, true, VK_IMAGE_LAYOUT_GENERAL },
            { ResourceState::DepthWrite, true, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, true, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL },
            { ResourceState::DepthRead, true, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT, true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL },
            { ResourceState::NonPixelShaderResource, true, VK_ACCESS_SHADER_READ_BIT, true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL },
            { ResourceState::PixelShaderResource, true, VK_ACCESS_SHADER_READ_BIT, true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL },
            { ResourceState::ShaderResource, true, VK_ACCESS_SHADER_READ_BIT, true, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL },
            { ResourceState::DepthShaderResource, true, VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT, true,
              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL },
            { ResourceState::IndirectArgument, true, VK_ACCESS_INDIRECT_COMMAND_READ_BIT, false, {} },
            { ResourceState::CopyDest, true, VK_ACCESS_TRANSFER_WRITE_BIT, true, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL },
            { ResourceState::CopySource, true, VK_ACCESS_TRANSFER_READ_BIT, true, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL },
            { ResourceState::ResolveDest, false, {}, false, {} },
            { ResourceState::ResolveSource, false, {}, false, {} },
            { ResourceState::RTAccelerationStruct, true, VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR, false, {} },
            { ResourceState::ShadingRateSource, true, VK_ACCESS_FRAGMENT_SHADING_RATE_ATTACHMENT_READ_BIT_KHR, true,
              VK_IMAGE_LAYOUT_FRAGMENT_SHADING_RATE_ATTACHMENT_OPTIMAL_KHR },
            { ResourceState::GenericRead, false, {}, true, VK_IMAGE_LAYOUT_GENERAL },
            { ResourceState::Present, true, VK_ACCESS_NONE, true, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR },
            { ResourceState::Undefined, true, VK_ACCESS_NONE, true, VK_IMAGE_LAYOUT_UNDEFINED },
            { ResourceState::CopyDest | ResourceState::CopySource, false, {}, false, {} },
        };
        for (const Row& row : rows)
        {
            // A failure in the loop points at the same source line for every row; the numeric
            // state in the trace tells which row it was.
            SCOPED_TRACE(static_cast<uint32_t>(row.State));
            if (row.HasAccess)
                EXPECT_EQ(GetVKAccessMask(row.State), row.Access);
            else
                EXPECT_THROW(GetVKAccessMask(row.State), int);
            if (row.HasLayout)
                EXPECT_EQ(GetVKImageLayout(row.State), row.Layout);
            else
                EXPECT_THROW(GetVKImageLayout(row.State), int);
        }
    }

    // The layout for reading also depends on the image's format and usage. ShaderResource on a
    // D32_SFLOAT image that can be attached gives DEPTH_STENCIL_READ_ONLY_OPTIMAL, which Vulkan
    // allows for depth testing and sampling alike, so moving between the two needs no layout
    // change. The same state on R8G8B8A8_UNORM gives SHADER_READ_ONLY_OPTIMAL.
    TEST(BarrierMapping, DepthImagesKeepOneReadOnlyLayoutForTestingAndSampling)
    {
        struct Row
        {
            ResourceState     State;
            VkFormat          Format;
            VkImageLayout     Layout;
            // Rows that leave this out count as attachable depth images. The colour format rows
            // keep the default too, which shows that the usage bit alone does not select the depth
            // layout: the format has to be a depth one as well.
            VkImageUsageFlags Usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        };
        const Row rows[] = {
            { ResourceState::ShaderResource, VK_FORMAT_D32_SFLOAT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL },
            { ResourceState::DepthShaderResource, VK_FORMAT_D32_SFLOAT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL },
            { ResourceState::DepthRead, VK_FORMAT_D24_UNORM_S8_UINT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL },
            { ResourceState::PixelShaderResource, VK_FORMAT_D16_UNORM, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL },
            { ResourceState::DepthWrite, VK_FORMAT_D32_SFLOAT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL },
            { ResourceState::CopySource, VK_FORMAT_D32_SFLOAT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL },
            { ResourceState::ShaderResource, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL },
            { ResourceState::ShaderResource, VK_FORMAT_R32_SFLOAT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL },
            // A depth image that can never be attached (an uploaded texture) reads like a colour one.
            { ResourceState::ShaderResource, VK_FORMAT_D32_SFLOAT, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT },
        };
        for (const Row& row : rows)
        {
            SCOPED_TRACE(testing::Message() << static_cast<uint32_t>(row.State) << " format " << row.Format);
            // With the state as its only argument, DepthRead maps to SHADER_READ_ONLY_OPTIMAL in
            // the table of the test above. Format and usage are what move it to the depth layout
            // here, so callers that handle depth images have to pass them.
            EXPECT_EQ(GetVKImageLayout(row.State, row.Format, row.Usage), row.Layout);
        }
        // Sampled views are written with the layout the barriers leave the image in.
        EXPECT_EQ(GetShaderReadLayout(VK_FORMAT_D32_SFLOAT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT),
                  VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        // A colour format keeps the plain sampled layout. If this function and GetVKImageLayout
        // disagreed, descriptors would name a layout the image is not in.
        EXPECT_EQ(GetShaderReadLayout(VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT),
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }

    // Graphics and compute masks are checked for what they cover, not for one exact value, so
    // either ALL_COMMANDS or a list of separate stages satisfies the test.
    TEST(BarrierMapping, GraphicsAndComputeBarriersOrderComputeAndCopies)
    {
        // Graphics lists carry dispatches and copies: their barriers must cover those stages.
        for (QueueType type : { QueueType::Graphics, QueueType::Compute })
        {
            const VkPipelineStageFlags stages = GetBarrierStageMask(type);
            // ALL_COMMANDS is a bit of its own in Vulkan and not the union of the other stage
            // bits, so it has to be accepted next to the specific stage.
            const bool coversCompute  = (stages & (VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT)) != 0;
            const bool coversTransfer = (stages & (VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT)) != 0;
            EXPECT_TRUE(coversCompute);
            EXPECT_TRUE(coversTransfer);
            // ALL_GRAPHICS takes in only the stages of the graphics pipeline. A barrier with that
            // mask would leave dispatches and copies in the same list unordered.
            EXPECT_NE(stages, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT));
        }
        // Compared exactly, because a queue family that offers only transfers does not accept
        // shader or attachment stages in a barrier.
        EXPECT_EQ(GetBarrierStageMask(QueueType::Copy), static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_TRANSFER_BIT));
    }

    // When several usages offer a writable layout, one is picked by a fixed priority: colour
    // attachment comes before transfer destination. Taking the colour bit away from the first call
    // turns the answer into TRANSFER_DST_OPTIMAL with TRANSFER_WRITE access.
    TEST(BarrierMapping, IntermediateStateFollowsUsageOrder)
    {
        VkAccessFlags access = 0;
        VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
        EXPECT_TRUE(GetIntermediateTransition(VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                              access, layout));
        EXPECT_EQ(layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        EXPECT_TRUE(GetIntermediateTransition(VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, access, layout));
        EXPECT_EQ(layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        EXPECT_EQ(access, static_cast<VkAccessFlags>(VK_ACCESS_TRANSFER_WRITE_BIT));
        // Sampling alone offers no writable layout to step through, which is reported by the
        // return value. The two outputs are not looked at after a false result.
        EXPECT_FALSE(GetIntermediateTransition(VK_IMAGE_USAGE_SAMPLED_BIT, access, layout));
    }

    using BarrierTest = GpuTest;

    TEST_F(BarrierTest, SubresourceNumberingIsMipPlusLayerTimesMips)
    {
        // The last two numbers are 2 array layers and 4 mips, which makes 2 * 4 = 8 sub-resources.
        const TextureDesc desc = TextureDesc::Tex2D(L"Subresources", ResourceFormat::RGBA8_UNORM, 64, 64, 2, 4, ResourceFlags::None);
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
        GPUResourceInternal*     pResource = pTexture->GetResource()->GetImpl();
        EXPECT_EQ(pResource->GetSubresourceCount(), 8u);

        VkImageSubresourceRange range = {};
        // With 4 mips per layer, index 5 splits into mip 5 % 4 = 1 and layer 5 / 4 = 1. The range
        // then covers just that one mip of that one layer.
        pResource->SetSubresourceRange(range, 5);
        EXPECT_EQ(range.baseMipLevel, 1u);
        EXPECT_EQ(range.baseArrayLayer, 1u);
        EXPECT_EQ(range.levelCount, 1u);
        EXPECT_EQ(range.layerCount, 1u);
        // Valid indices run from 0 to 7. Index 8 would work out as mip 0 of a third layer, so it
        // has to be refused, not turned into a range.
        EXPECT_THROW(pResource->SetSubresourceRange(range, 8), int);
    }

    TEST_F(BarrierTest, TransitionsCheckAndUpdateTheTrackedState)
    {
        const TextureDesc desc = TextureDesc::Tex2D(L"Tracked", ResourceFormat::RGBA8_UNORM, 16, 16, 1, 2,
                                                    ResourceFlags::AllowRenderTarget | ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Texture> pTexture  = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
        GPUResource*             pResource = pTexture->GetResource();

        // The texture is in ShaderResource, so a barrier that claims to start from
        // RenderTargetResource is refused. The refusal must not touch the tracked state, since the
        // next barrier starts from ShaderResource again.
        const Barrier wrongSource = Barrier::Transition(pResource, ResourceState::RenderTargetResource, ResourceState::ShaderResource);
        EXPECT_THROW(GetDevice()->ExecuteResourceTransitionImmediate(1, &wrongSource), int);

        // Per sub-resource, then a UAV barrier that leaves the state alone.
        const Barrier mip1 = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::UnorderedAccess, 1);
        // From here on the two mips are in different states, which the following steps depend on.
        GetDevice()->ExecuteResourceTransitionImmediate(1, &mip1);
        EXPECT_EQ(pResource->GetCurrentResourceState(0), ResourceState::ShaderResource);
        EXPECT_EQ(pResource->GetCurrentResourceState(1), ResourceState::UnorderedAccess);

        // A whole-resource transition from mixed states would give a wrong old layout.
        const Barrier mixed = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::CopySource);
        EXPECT_THROW(GetDevice()->ExecuteResourceTransitionImmediate(1, &mixed), int);

        Barrier uav = Barrier::UAV(pResource);
        // Narrowed to mip 1, which is the one in UnorderedAccess at this point.
        uav.SubResource = 1;
        GetDevice()->ExecuteResourceTransitionImmediate(1, &uav);
        EXPECT_EQ(pResource->GetCurrentResourceState(1), ResourceState::UnorderedAccess);
        // Mip 0 is still in ShaderResource. A UAV barrier names no states of its own, so the
        // tracked state is what shows that it does not fit here.
        uav.SubResource = 0;
        EXPECT_THROW(GetDevice()->ExecuteResourceTransitionImmediate(1, &uav), int);

        // Once mip 1 is back, both mips agree, and asking for the state of all sub-resources has a
        // single answer again.
        const Barrier back = Barrier::Transition(pResource, ResourceState::UnorderedAccess, ResourceState::ShaderResource, 1);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &back);
        EXPECT_EQ(pResource->GetCurrentResourceState(kAllSubResources), ResourceState::ShaderResource);

        // Aliasing barriers are reported and skipped.
        Barrier aliasing = Barrier::Transition(pResource, ResourceState::ShaderResource, ResourceState::ShaderResource);
        // The barrier is built as a transition and then retyped. The call has to return normally,
        // without the int that a critical error throws.
        aliasing.Type    = BarrierType::Aliasing;
        GetDevice()->ExecuteResourceTransitionImmediate(1, &aliasing);
        EXPECT_EQ(pResource->GetCurrentResourceState(), ResourceState::ShaderResource);
    }

    TEST_F(BarrierTest, ShaderReadFromUndefinedGoesThroughAWritableLayout)
    {
        // Created Undefined: the two-step path takes it to a sampled layout without validation errors,
        // and a render target written afterwards keeps its contents.
        const TextureDesc desc = TextureDesc::Tex2D(L"TwoStep", ResourceFormat::RGBA8_UNORM, 4, 4, 1, 1, ResourceFlags::AllowRenderTarget);
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::Undefined);
        // The render target flag gives the image an attachment usage, and
        // IntermediateStateFollowsUsageOrder shows that such a usage has a writable layout to pass
        // through.
        const Barrier toRead = Barrier::Transition(pTexture->GetResource(), ResourceState::Undefined, ResourceState::ShaderResource);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &toRead);
        EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
        // This transition takes its old layout from ShaderResource, so it fits only if the
        // two-step path really ended in the sampled layout.
        const Barrier toTarget = Barrier::Transition(pTexture->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &toTarget);
    }

} // namespace vessra
