/*
 * Compares what the graphics layer hands to Vulkan with what its callers asked for. Most tests
 * place a recorder over the device, issue ordinary command-list calls and then inspect the
 * captured barriers, submissions, indirect commands or renderings. Several lists are closed but
 * never submitted, which lets a test fake a resource state or a device capability. The last test
 * needs no device and checks the arithmetic for shading-rate texels.
 */
#include "gpu_test_fixture.h"
#include "log_capture.h"
#include "recording_device_calls.h"

#include "render/buffer.h"
#include "render/command_list.h"
#include "render/indirect_workload.h"
#include "render/texture.h"
#include "render/vk/barrier_vk.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/gpu_resource_vk.h"
#include "render/vk/resource_view_vk.h"

// What the graphics layer actually records and submits, seen through the device calls.
namespace vessra
{
    using DeviceCallsTest = GpuTest;

    namespace
    {
        // Closing has to come first, since a list that is still recording cannot be submitted. The
        // queue type is taken from the list, so it runs on the kind of queue it was created for.
        void SubmitAndWait(CommandList* pList)
        {
            CloseCmdList(pList);
            std::vector<CommandList*> lists = { pList };
            GetDevice()->ExecuteCommandListsImmediate(lists, pList->GetQueueType());
        }

        VkImage ImageOf(Texture* pTexture)
        {
            return pTexture->GetResource()->GetImpl()->VKImage();
        }
    } // namespace

    TEST_F(DeviceCallsTest, BarriersCarryTheLayoutsAccessAndStagesOfTheirStates)
    {
        struct Case
        {
            const char*   Name;
            ResourceState From;
            ResourceState To;
            QueueType     Queue;
            VkImageLayout OldLayout;
            VkImageLayout NewLayout;
            VkAccessFlags SrcAccess;
            VkAccessFlags DstAccess;
            VkPipelineStageFlags Stages;
        };
        // The graphics rows expect all commands on both sides, the copy-queue row only the
        // transfer stage. Leaving Present uses the undefined layout as its source, which allows
        // the old picture to be discarded.
        const Case cases[] = {
            { "render target to sampled", ResourceState::RenderTargetResource, ResourceState::PixelShaderResource, QueueType::Graphics,
              VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
              VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT },
            { "present to render target", ResourceState::Present, ResourceState::RenderTargetResource, QueueType::Graphics,
              VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, GetVKAccessMask(ResourceState::Present),
              VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT },
            { "copy destination to source on the copy queue", ResourceState::CopyDest, ResourceState::CopySource, QueueType::Copy,
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
              VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT },
        };
        const TextureDesc desc = TextureDesc::Tex2D(L"Recorded", ResourceFormat::RGBA8_UNORM, 8, 8, 1, 1, ResourceFlags::AllowRenderTarget);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // Each row gets its own recorder, so captured calls do not carry over.
            RecordingDeviceCalls calls(GetDevice()->GetImpl());
            std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::CopyDest);
            // Only the tracked state matters: the list is recorded, never submitted.
            pTexture->GetResource()->SetCurrentResourceState(c.From);
            std::unique_ptr<CommandList> pList   = GetDevice()->CreateCommandList(L"Barriers", c.Queue);
            const Barrier                barrier = Barrier::Transition(pTexture->GetResource(), c.From, c.To);
            // The recorder was already active when the texture was created, so anything captured
            // up to now is dropped to leave only the barrier under test.
            calls.Barriers.clear();
            ResourceBarrier(pList.get(), 1, &barrier);
            ASSERT_EQ(calls.Barriers.size(), 1u);
            const auto& call = calls.Barriers[0];
            EXPECT_EQ(call.SrcStages, c.Stages);
            EXPECT_EQ(call.DstStages, c.Stages);
            // Exactly one image barrier is required before its fields are read.
            ASSERT_EQ(call.ImageBarriers.size(), 1u);
            EXPECT_EQ(call.ImageBarriers[0].image, ImageOf(pTexture.get()));
            EXPECT_EQ(call.ImageBarriers[0].oldLayout, c.OldLayout);
            EXPECT_EQ(call.ImageBarriers[0].newLayout, c.NewLayout);
            EXPECT_EQ(call.ImageBarriers[0].srcAccessMask, c.SrcAccess);
            EXPECT_EQ(call.ImageBarriers[0].dstAccessMask, c.DstAccess);
            CloseCmdList(pList.get());
        }
    }

    // One requested transition has to come out as two steps, passing through the colour-attachment
    // layout on the way to the shader-read layout.
    TEST_F(DeviceCallsTest, ShaderReadFromUndefinedIsTwoBarrierCallsInOrder)
    {
        RecordingDeviceCalls calls(GetDevice()->GetImpl());
        const TextureDesc desc = TextureDesc::Tex2D(L"TwoStep", ResourceFormat::RGBA8_UNORM, 4, 4, 1, 1, ResourceFlags::AllowRenderTarget);
        // Created in Undefined, so the tracked state agrees with the source state named in the
        // barrier.
        std::unique_ptr<Texture>     pTexture = Texture::CreateTexture(&desc, ResourceState::Undefined);
        std::unique_ptr<CommandList> pList    = GetDevice()->CreateCommandList(L"TwoStep", QueueType::Graphics);
        calls.Barriers.clear();
        const Barrier toRead = Barrier::Transition(pTexture->GetResource(), ResourceState::Undefined, ResourceState::ShaderResource);
        ResourceBarrier(pList.get(), 1, &toRead);
        // This list is really executed: the texture is in the state the barrier claims, with no
        // faked state as in the table above.
        SubmitAndWait(pList.get());

        // The first half completes before the second: separate calls, in this order.
        ASSERT_EQ(calls.Barriers.size(), 2u);
        ASSERT_EQ(calls.Barriers[0].ImageBarriers.size(), 1u);
        ASSERT_EQ(calls.Barriers[1].ImageBarriers.size(), 1u);
        // The new layout of the first step must equal the old layout of the second, otherwise the
        // second would start from a layout the image is not in.
        EXPECT_EQ(calls.Barriers[0].ImageBarriers[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
        EXPECT_EQ(calls.Barriers[0].ImageBarriers[0].newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        EXPECT_EQ(calls.Barriers[1].ImageBarriers[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        EXPECT_EQ(calls.Barriers[1].ImageBarriers[0].newLayout, GetVKImageLayout(ResourceState::ShaderResource));
    }

    TEST_F(DeviceCallsTest, EverySubmissionWaitsAtAllCommands)
    {
        RecordingDeviceCalls     calls(GetDevice()->GetImpl());
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"Wait", QueueType::Graphics);
        SubmitAndWait(pList.get());
        // Without this check an empty capture would skip the loop and pass. The inner assertion
        // does the same for a submission that lists no wait stage.
        ASSERT_FALSE(calls.SubmitWaitStages.empty());
        for (const std::vector<VkPipelineStageFlags>& stages : calls.SubmitWaitStages)
        {
            ASSERT_FALSE(stages.empty());
            for (VkPipelineStageFlags stage : stages)
                EXPECT_EQ(stage, static_cast<VkPipelineStageFlags>(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
        }
    }

    // Runs the same call for draw, indexed draw and dispatch, each of which reaches Vulkan through
    // a different indirect command.
    TEST_F(DeviceCallsTest, IndirectArgumentsAreReadFromTheGivenOffset)
    {
        BufferDesc desc;
        desc.Type   = BufferType::Data;
        desc.Flags  = ResourceFlags::AllowIndirect;
        // Large enough for the offset used below: an indexed draw takes 20 bytes, so reading at 48
        // ends at byte 68 of 256.
        desc.Size   = 256;
        desc.Stride = 4;
        desc.Name   = L"IndirectArguments";
        std::unique_ptr<Buffer> pArguments = Buffer::CreateBufferResource(&desc, ResourceState::IndirectArgument);
        const VkBuffer          buffer     = pArguments->GetResource()->GetImpl()->VKBuffer();

        const IndirectCommandType types[] = { IndirectCommandType::Draw, IndirectCommandType::DrawIndexed, IndirectCommandType::Dispatch };
        for (IndirectCommandType type : types)
        {
            SCOPED_TRACE(static_cast<int>(type));
            RecordingDeviceCalls calls(GetDevice()->GetImpl());
            // No pipeline is bound, no rendering scope is open and the argument buffer was never
            // filled, so the commands are kept from going on to the driver.
            calls.ForwardIndirectCommands = false;
            std::unique_ptr<IndirectWorkload> pWorkload = IndirectWorkload::CreateIndirectWorkload(type);
            std::unique_ptr<CommandList>      pList     = GetDevice()->CreateCommandList(L"Indirect", QueueType::Graphics);
            // One command at byte 48. A non-zero offset makes the test fail if the offset is
            // dropped on the way.
            ExecuteIndirect(pList.get(), pWorkload.get(), pArguments.get(), 1, 48);
            CloseCmdList(pList.get());
            ASSERT_EQ(calls.IndirectCommands.size(), 1u);
            EXPECT_EQ(calls.IndirectCommands[0].Buffer, buffer);
            EXPECT_EQ(calls.IndirectCommands[0].Offset, 48u);
        }
    }

    // The rate image may be attached only if the device accepts one and the image is in the
    // ShadingRateSource state. The three rows cover both conditions met and each of them missing.
    TEST_F(DeviceCallsTest, ShadingRateImageIsAttachedOnlyWhereTheDeviceTakesIt)
    {
        const TextureDesc colourDesc = TextureDesc::Tex2D(L"Colour", ResourceFormat::RGBA8_UNORM, 64, 32, 1, 1, ResourceFlags::AllowRenderTarget);
        // 8x8 pixels per texel of the rate image.
        const TextureDesc rateDesc = TextureDesc::Tex2D(L"ShadingRate", ResourceFormat::R8_UINT, 8, 4, 1, 1, ResourceFlags::AllowRenderTarget);
        std::unique_ptr<Texture> pColour = Texture::CreateTexture(&colourDesc, ResourceState::RenderTargetResource);
        std::unique_ptr<Texture> pRate   = Texture::CreateTexture(&rateDesc, ResourceState::ShaderResource);
        const RasterView*        pTarget = GetRasterViewAllocator()->RequestRasterView(pColour.get(), TextureDimension::Texture2D);
        const RasterView*        targets[] = { pTarget };

        // One description serves all rows; only the recorder's capability and the tracked state of
        // the image vary.
        VariableShadingRateInfo vrs;
        vrs.Mode             = VariableShadingMode::Image;
        vrs.BaseShadingRate  = ShadingRate::ShadingRate_1X1;
        vrs.ShadingRateImage = pRate.get();
        // Pass-through combiners keep the rate image out of every barrier (lavapipe has no
        // shading-rate layout); the test sets the state BeginVRSRendering would leave.
        vrs.Combiners[0] = ShadingRateCombiner::Passthrough;
        vrs.Combiners[1] = ShadingRateCombiner::Passthrough;

        struct Case
        {
            const char*   Name;
            bool          Capable;
            ResourceState RateImageState; // ShadingRateSource once BeginVRSRendering moved it there
            bool          Attached;
        };
        // In the last row the image stays in ShaderResource, so attaching it would claim a layout
        // it does not have.
        const Case cases[] = {
            { "device without shading-rate images", false, ResourceState::ShadingRateSource, false },
            { "capable device, image in the attachment state", true, ResourceState::ShadingRateSource, true },
            { "capable device, image the combiners ignore", true, ResourceState::ShaderResource, false },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            RecordingDeviceCalls calls(GetDevice()->GetImpl());
            // Overrides the reported capability, so both outcomes can be tested whatever the
            // driver supports.
            calls.ShadingRateImages = c.Capable;
            // Only the tracked state: lavapipe has no shading-rate layout to move the image into.
            pRate->GetResource()->SetCurrentResourceState(c.RateImageState);
            LogCapture                   log;
            std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"VRS", QueueType::Graphics);
            BeginRaster(pList.get(), 1, targets, nullptr, &vrs);
            EndRaster(pList.get(), &vrs);
            CloseCmdList(pList.get());
            // Puts the tracked state back to the one the image was created in, since no barrier
            // ever moved it.
            pRate->GetResource()->SetCurrentResourceState(ResourceState::ShaderResource);

            ASSERT_EQ(calls.Renderings.size(), 1u);
            const auto& rendering = calls.Renderings[0];
            // Checks both directions: the warning must appear on a device without support and must
            // stay away otherwise, including the row where the image is left out because of its
            // state.
            EXPECT_EQ(log.Contains(LogLevel::Warning, L"cannot take a shading-rate image"), !c.Capable);
            if (!c.Attached)
            {
                EXPECT_EQ(rendering.ShadingRateView, VK_NULL_HANDLE);
                continue;
            }
            // Comparing handles works only because a request with matching arguments gives back
            // the view that was attached.
            const RasterView* pRateView = GetRasterViewAllocator()->RequestRasterView(pRate.get(), TextureDimension::Texture2D, -1, -1, -1);
            EXPECT_EQ(rendering.ShadingRateView, pRateView->GetResourceView().View);
            // The 64x32 render area over the 8x4 rate image gives 64 / 8 = 8 and 32 / 4 = 8.
            EXPECT_EQ(rendering.ShadingRateTexelSize.width, 8u);
            EXPECT_EQ(rendering.ShadingRateTexelSize.height, 8u);
        }
    }

    // For each axis the render area is divided by the image size, brought up to a power of two and
    // then held between the device's minimum and maximum.
    TEST(ShadingRateTexel, RenderAreaOverImageSizeWithinTheDeviceBounds)
    {
        struct Case
        {
            VkExtent2D Area, Image, Min, Max, Expected;
        };
        // In the second row 1080 / 68 is about 15.9 and becomes 16. In the fourth, 1920 / 15 = 128
        // is cut to 32. In the last, 64 / 5 = 12.8 becomes 16. A maximum of zero has to mean no
        // limit, or the last two rows would end at zero.
        const Case cases[] = {
            { { 1920, 1080 }, { 240, 135 }, { 8, 8 }, { 32, 32 }, { 8, 8 } },    // exact tiles
            { { 1920, 1080 }, { 120, 68 }, { 8, 8 }, { 32, 32 }, { 16, 16 } },   // partial last tile
            { { 1920, 1080 }, { 1920, 1080 }, { 8, 8 }, { 32, 32 }, { 8, 8 } },  // raised to the minimum
            { { 1920, 1080 }, { 15, 9 }, { 8, 8 }, { 32, 32 }, { 32, 32 } },     // cut to the maximum
            { { 64, 32 }, { 8, 4 }, { 0, 0 }, { 0, 0 }, { 8, 8 } },              // no bounds reported
            { { 64, 32 }, { 5, 4 }, { 0, 0 }, { 0, 0 }, { 16, 8 } },             // to the next power of two
        };
        for (const Case& c : cases)
        {
            const VkExtent2D texel = GetShadingRateTexelSize(c.Area, c.Image, c.Min, c.Max);
            // The rows have no names, so the image size is printed to tell which one failed.
            EXPECT_EQ(texel.width, c.Expected.width) << c.Image.width;
            EXPECT_EQ(texel.height, c.Expected.height) << c.Image.height;
        }
    }

} // namespace vessra
