/*
 * Exercises command recording at two levels. The translation tests call pure conversion functions
 * and compare the Vulkan values they return; the fixture tests record on a real command list and
 * judge it by the device calls a recorder captured, by memory read back from the GPU, or by both.
 * Refused calls are expected to throw an int, and several tests also look for the fatal log
 * message. Resources must be in the state a command expects before it is recorded, so barriers
 * precede the commands that depend on them.
 */
#include "gpu_readback.h"
#include "gpu_test_fixture.h"
#include "log_capture.h"
#include "recording_device_calls.h"

#include "render/buffer.h"

#include <cstring>

#include "render/command_list.h"
#include "render/raster_view.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/resource_view_vk.h"

namespace vessra
{
    // Vulkan's y axis points down in clip space, so the picture is turned upright by starting at
    // the bottom edge with a negative height: top 0 and height 1080 become y = 0 + 1080 and height
    // -1080. The x axis is left as it is.
    TEST(CommandListTranslation, ViewportsAreFlipped)
    {
        const VkViewport viewport = MakeFlippedViewport(0.0f, 0.0f, 1920.0f, 1080.0f, 0.0f, 1.0f);
        EXPECT_FLOAT_EQ(viewport.y, 1080.0f);
        EXPECT_FLOAT_EQ(viewport.height, -1080.0f);
        EXPECT_FLOAT_EQ(viewport.width, 1920.0f);
    }

    // Only the viewport is flipped, giving y = 50 + 480 = 530. The scissor stays in framebuffer
    // coordinates measured from the top left, and its extent is unsigned, so it keeps offset 50
    // and height 480.
    TEST(CommandListTranslation, ViewportScissorCoversTheViewport)
    {
        VkViewport viewport = {};
        VkRect2D   scissor  = {};
        MakeViewportScissor(100, 50, 640, 480, 0.0f, 1.0f, viewport, scissor);
        EXPECT_FLOAT_EQ(viewport.x, 100.0f);
        EXPECT_FLOAT_EQ(viewport.y, 530.0f);
        EXPECT_FLOAT_EQ(viewport.height, -480.0f);
        EXPECT_EQ(scissor.offset.x, 100);
        EXPECT_EQ(scissor.offset.y, 50);
        EXPECT_EQ(scissor.extent.width, 640u);
        EXPECT_EQ(scissor.extent.height, 480u);

        // Rect holds edges rather than a size: the width is 110 - 10 = 100 and the height 220 - 20
        // = 200.
        const VkRect2D rect = MakeScissor(Rect{ 10, 20, 110, 220 });
        EXPECT_EQ(rect.offset.x, 10);
        EXPECT_EQ(rect.extent.width, 100u);
        EXPECT_EQ(rect.extent.height, 200u);
    }

    // The first number in a rate's name is the fragment width and the second its height, so the
    // 1X2 and 2X1 rows, like 2X4 and 4X2, would catch swapped axes.
    TEST(CommandListTranslation, ShadingRatesAndCombiners)
    {
        const std::pair<ShadingRate, VkExtent2D> rates[] = {
            { ShadingRate::ShadingRate_1X1, { 1, 1 } }, { ShadingRate::ShadingRate_1X2, { 1, 2 } }, { ShadingRate::ShadingRate_2X1, { 2, 1 } },
            { ShadingRate::ShadingRate_2X2, { 2, 2 } }, { ShadingRate::ShadingRate_2X4, { 2, 4 } }, { ShadingRate::ShadingRate_4X2, { 4, 2 } },
            { ShadingRate::ShadingRate_4X4, { 4, 4 } },
        };
        for (const auto& [rate, size] : rates)
        {
            SCOPED_TRACE(static_cast<uint32_t>(rate));
            EXPECT_EQ(GetFragmentSize(rate).width, size.width);
            EXPECT_EQ(GetFragmentSize(rate).height, size.height);
        }
        // Zero names none of the rates, and it has to end in an error rather than in a default
        // fragment size.
        EXPECT_THROW(GetFragmentSize(static_cast<ShadingRate>(0)), int);
        // Sum adds rates as powers of two, which is the same as multiplying fragment sizes:
        // exponents 1 + 1 = 2 mean 4 pixels, just as 2 x 2 does. That is why it maps to the
        // multiply operation.
        EXPECT_EQ(GetVKShadingRateCombiner(ShadingRateCombiner::Sum), VK_FRAGMENT_SHADING_RATE_COMBINER_OP_MUL_KHR);
        EXPECT_EQ(GetVKShadingRateCombiner(ShadingRateCombiner::Passthrough), VK_FRAGMENT_SHADING_RATE_COMBINER_OP_KEEP_KHR);
        EXPECT_THROW(GetVKShadingRateCombiner(static_cast<ShadingRateCombiner>(3)), int);
    }

    // A render area may not reach past an attachment, so with 1920x1080 and 1280x720 bound
    // together the smaller one decides. The larger target comes first in the array, so taking the
    // first entry would fail here.
    TEST(CommandListTranslation, RenderAreaIsTheSmallestTarget)
    {
        ResourceViewInfo large;
        large.Width  = 1920;
        large.Height = 1080;
        ResourceViewInfo small;
        small.Width  = 1280;
        small.Height = 720;
        const ResourceViewInfo* targets[] = { &large, &small };
        const VkExtent2D        both      = GetRenderAreaExtent(2, targets, nullptr);
        EXPECT_EQ(both.width, 1280u);
        EXPECT_EQ(both.height, 720u);
        // With a count of zero the target array may be null, and the depth view alone supplies the
        // size.
        const VkExtent2D depthOnly = GetRenderAreaExtent(0, nullptr, &large);
        EXPECT_EQ(depthOnly.width, 1920u);
        EXPECT_EQ(depthOnly.height, 1080u);
    }

    using CommandListTest = GpuTest;

    // One zero among the three group counts is enough for a refusal, even though the other two are
    // valid. The list is still open after the throw and is closed as usual.
    TEST_F(CommandListTest, DispatchWithAnEmptyDimensionIsCritical)
    {
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"Dispatch", QueueType::Graphics);
        EXPECT_THROW(Dispatch(pList.get(), 8, 0, 1), int);
        CloseCmdList(pList.get());
    }

    // Follows one rendering scope from the depth barrier through clear, begin and end, then checks
    // that a begin without targets leaves the list outside a scope.
    TEST_F(CommandListTest, RenderingScopeOnColourAndDepthTargets)
    {
        const TextureDesc colourDesc = TextureDesc::Tex2D(L"Colour", ResourceFormat::RGBA8_UNORM, 64, 32, 1, 1, ResourceFlags::AllowRenderTarget);
        const TextureDesc depthDesc  = TextureDesc::Tex2D(L"Depth", ResourceFormat::D32_FLOAT, 64, 32, 1, 1, ResourceFlags::AllowDepthStencil);
        std::unique_ptr<Texture> pColour = Texture::CreateTexture(&colourDesc, ResourceState::RenderTargetResource);
        std::unique_ptr<Texture> pDepth  = Texture::CreateTexture(&depthDesc, ResourceState::DepthRead);

        // Each view needs a slot of its own kind, colour or depth, before it can be bound. Both
        // allocations stay in scope until the list has been executed.
        std::unique_ptr<ResourceView> pRtv = GetResourceViewAllocator()->AllocateViews(ResourceViewHeapType::CPURenderView, 1);
        std::unique_ptr<ResourceView> pDsv = GetResourceViewAllocator()->AllocateViews(ResourceViewHeapType::CPUDepthView, 1);
        pRtv->BindTextureResource(pColour->GetResource(), colourDesc, ResourceViewType::RTV, TextureDimension::Texture2D, 0, 1, 0, 0);
        pDsv->BindTextureResource(pDepth->GetResource(), depthDesc, ResourceViewType::DSV, TextureDimension::Texture2D, 0, 1, 0, 0);
        const ResourceViewInfo  rtv       = pRtv->GetViewInfo(0);
        const ResourceViewInfo  dsv       = pDsv->GetViewInfo(0);
        const ResourceViewInfo* targets[] = { &rtv };

        // Capturing starts here, so the rendering counts below begin at zero.
        RecordingDeviceCalls         calls(GetDevice()->GetImpl());
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"Raster", QueueType::Graphics);
        // The depth texture was created in DepthRead, but the clear and the depth attachment write
        // to it, so this transition has to be recorded ahead of both.
        const Barrier toWrite = Barrier::Transition(pDepth->GetResource(), ResourceState::DepthRead, ResourceState::DepthWrite);
        ResourceBarrier(pList.get(), 1, &toWrite);
        ClearDepthStencil(pList.get(), &dsv, 0);
        BeginRasterViews(pList.get(), 1, targets, &dsv, nullptr);
        EXPECT_TRUE(pList->IsInRaster());
        // A count of exactly one also shows that the depth clear before it opened no rendering
        // scope of its own. The assertion stops the test before an absent entry is indexed.
        ASSERT_EQ(calls.Renderings.size(), 1u);
        EXPECT_EQ(calls.Renderings[0].ColorViews, std::vector<VkImageView>{ rtv.View });
        EXPECT_EQ(calls.Renderings[0].DepthView, dsv.View);
        EXPECT_FALSE(calls.Renderings[0].HasStencil) << "D32 has no stencil aspect";
        // The 64x32 area is taken from the bound views; no size is passed to BeginRasterViews.
        EXPECT_EQ(calls.Renderings[0].RenderArea.width, 64u);
        EXPECT_EQ(calls.Renderings[0].RenderArea.height, 32u);
        SetViewportScissorRect(pList.get(), 0, 0, 64, 32, 0.0f, 1.0f);
        EndRaster(pList.get(), nullptr);
        EXPECT_FALSE(pList->IsInRaster());

        // Nothing to render into: refused rather than a huge render area.
        BeginRasterViews(pList.get(), 0, nullptr, nullptr, nullptr);
        EXPECT_FALSE(pList->IsInRaster());
        // The count has not moved, so the refused begin never reached the device, and no EndRaster
        // is owed for it.
        EXPECT_EQ(calls.Renderings.size(), 1u);
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
    }

    namespace
    {
        // A storage-image view of every layer of one mip, as a compute pass would bind it.
        ResourceViewInfo UavView(ResourceView* pViews, const Texture* pTexture, ResourceViewType type = ResourceViewType::TextureUAV)
        {
            // A layer count of -1 takes in every layer, where the render-target views above pass
            // 1. The view always goes into slot 0, so a second call on the same allocation would
            // replace the first view.
            pViews->BindTextureResource(pTexture->GetResource(), pTexture->GetDesc(), type, TextureDimension::Texture2DArray, 0, -1, 0, 0);
            return pViews->GetViewInfo(0);
        }

        // The index counts 16-bit values, not bytes: index 3 reads bytes 6 and 7. memcpy avoids
        // reading the byte array through a pointer of another type. There is no range check, so
        // the caller must stay within the vector.
        uint16_t ReadHalf(const std::vector<uint8_t>& bytes, size_t index)
        {
            uint16_t value = 0;
            std::memcpy(&value, bytes.data() + index * sizeof(value), sizeof(value));
            return value;
        }
    } // namespace

    // The view passed in names mip 0 only, yet the clear is expected to reach all three mips of
    // both layers, so each subresource is read back separately.
    TEST_F(CommandListTest, ClearUAVFloatFillsEveryMipAndLayer)
    {
        constexpr uint32_t kWidth = 16, kHeight = 8, kLayers = 2, kMips = 3;
        const TextureDesc  desc = TextureDesc::Tex2D(L"ClearTarget", ResourceFormat::RGBA16_FLOAT, kWidth, kHeight, kLayers, kMips,
                                                     ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Texture>      pTexture = Texture::CreateTexture(&desc, ResourceState::UnorderedAccess);
        std::unique_ptr<ResourceView> pViews   = GetResourceViewAllocator()->AllocateGPUResourceViews(1);
        const ResourceViewInfo        view     = UavView(pViews.get(), pTexture.get());

        // Four different values make a swapped or repeated channel visible.
        const float clear[4] = { 1.0f, 2.0f, 3.0f, 4.0f };
        RunOnGraphicsQueue([&](CommandList* pList) { ClearUAVFloat(pList, pTexture->GetResource(), &view, nullptr, clear); });

        // 1, 2, 3 and 4 as IEEE half-precision numbers.
        const uint16_t expected[4] = { 0x3C00, 0x4000, 0x4200, 0x4400 };
        for (uint32_t mip = 0; mip < kMips; ++mip)
        {
            for (uint32_t layer = 0; layer < kLayers; ++layer)
            {
                SCOPED_TRACE(testing::Message() << "mip " << mip << " layer " << layer);
                // Each mip halves both sides: 16x8, 8x4, then 4x2, so mip 2 has 8 texels. A texel
                // is four half floats, 8 bytes, which makes that readback 64 bytes.
                const size_t               texels = static_cast<size_t>(kWidth >> mip) * (kHeight >> mip);
                const std::vector<uint8_t> bytes  = ReadBackTexture(pTexture.get(), mip, layer, texels * 8);
                // Mismatches are counted so that a bad clear gives one failure per subresource
                // instead of one per channel. The loop walks channels, not texels, and i % 4 picks
                // the expected value for the channel.
                size_t                     wrong  = 0;
                for (size_t i = 0; i < texels * 4; ++i)
                    wrong += ReadHalf(bytes, i) != expected[i % 4];
                EXPECT_EQ(wrong, 0u);
            }
        }
        // Whatever states the clear passes through, the tracked state has to end where it began,
        // or the caller's next barrier would name the wrong source state.
        EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(), ResourceState::UnorderedAccess);
    }

    // Each row breaks a condition of the clear and pairs it with the message that must be logged,
    // so a refusal for some other reason does not pass.
    TEST_F(CommandListTest, ClearUAVFloatRefusesWhatItCannotClear)
    {
        const TextureDesc colourDesc = TextureDesc::Tex2D(L"Colour", ResourceFormat::RGBA8_UNORM, 8, 8, 1, 1, ResourceFlags::AllowUnorderedAccess);
        const TextureDesc depthDesc  = TextureDesc::Tex2D(L"Depth", ResourceFormat::D32_FLOAT, 8, 8, 1, 1, ResourceFlags::AllowDepthStencil);
        std::unique_ptr<Texture> pColour = Texture::CreateTexture(&colourDesc, ResourceState::UnorderedAccess);
        // Built from the same description as pColour and therefore also named Colour, which is the
        // name the last expected message contains. Only its state differs.
        std::unique_ptr<Texture> pRead   = Texture::CreateTexture(&colourDesc, ResourceState::ShaderResource);
        std::unique_ptr<Texture> pDepth  = Texture::CreateTexture(&depthDesc, ResourceState::DepthRead);

        // Stencil only: no depth aspect, yet nothing a colour clear may touch. Left undefined: the
        // graphics layer gives S8_UINT a colour aspect, which a barrier on it would trip over.
        GPUResourceInitParams stencilParams;
        // Filled in by hand because this image is created directly as a GPUResource, without a
        // Texture around it.
        stencilParams.Type                 = GPUResourceType::Texture;
        stencilParams.ImageInfo.imageType  = VK_IMAGE_TYPE_2D;
        stencilParams.ImageInfo.format     = VK_FORMAT_S8_UINT;
        stencilParams.ImageInfo.extent     = { 8, 8, 1 };
        stencilParams.ImageInfo.mipLevels  = 1;
        stencilParams.ImageInfo.arrayLayers = 1;
        stencilParams.ImageInfo.samples    = VK_SAMPLE_COUNT_1_BIT;
        stencilParams.ImageInfo.tiling     = VK_IMAGE_TILING_OPTIMAL;
        // Storage usage is not requested: the clear has to be refused before it would use the
        // image that way.
        stencilParams.ImageInfo.usage      = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        std::unique_ptr<GPUResource> pStencil =
            GPUResource::CreateGPUResource(L"Stencil", nullptr, ResourceState::Undefined, &stencilParams, false);

        BufferDesc              bufferDesc = BufferDesc::Data(L"Words", 256, 4, 0, ResourceFlags::AllowUnorderedAccess);
        std::unique_ptr<Buffer> pBuffer    = Buffer::CreateBufferResource(&bufferDesc, ResourceState::UnorderedAccess);

        // Three separate allocations, because UavView writes slot 0 each time and all three views
        // must exist together.
        std::unique_ptr<ResourceView> pUavs  = GetResourceViewAllocator()->AllocateGPUResourceViews(1);
        std::unique_ptr<ResourceView> pSrvs  = GetResourceViewAllocator()->AllocateGPUResourceViews(1);
        std::unique_ptr<ResourceView> pReads = GetResourceViewAllocator()->AllocateGPUResourceViews(1);
        const ResourceViewInfo        uav    = UavView(pUavs.get(), pColour.get());
        // Same image as uav, in the right state, but bound as a shader-resource view, so the view
        // type is the only thing left to object to.
        const ResourceViewInfo        srv    = UavView(pSrvs.get(), pColour.get(), ResourceViewType::TextureSRV);
        const ResourceViewInfo        read   = UavView(pReads.get(), pRead.get());

        struct Case
        {
            const char*             Name;
            const GPUResource*      pResource;
            const ResourceViewInfo* pView;
            const wchar_t*          Message;
        };
        // The buffer, depth and stencil rows carry a valid storage view of pColour. The refusal
        // must therefore come from looking at the resource itself, not from an unsuitable view.
        const Case cases[] = {
            { "buffer", pBuffer->GetResource(), &uav, L"ClearUAVFloat can only be called on textures" },
            { "depth", pDepth->GetResource(), &uav, L"Clear of depth/stencil texture UAV not supported" },
            { "stencil only", pStencil.get(), &uav, L"Clear of depth/stencil texture UAV not supported" },
            { "shader-resource view", pColour->GetResource(), &srv, L"Cannot call ClearUAVFloat on this type of resource or resource view" },
            { "no view", pColour->GetResource(), nullptr, L"Cannot call ClearUAVFloat on this type of resource or resource view" },
            { "not in UnorderedAccess", pRead->GetResource(), &read, L"ClearUAVFloat needs resource Colour in the UnorderedAccess state" },
        };
        const float                  clear[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
        // Made after the textures and the buffer, so barriers recorded while creating them cannot
        // disturb the check that no barrier was captured.
        RecordingDeviceCalls         calls(GetDevice()->GetImpl());
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"Refusals", QueueType::Graphics);
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            // A new capture for each row keeps a message logged by an earlier row from satisfying
            // this one.
            LogCapture log;
            EXPECT_THROW(ClearUAVFloat(pList.get(), c.pResource, c.pView, nullptr, clear), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, c.Message));
        }
        EXPECT_TRUE(calls.Barriers.empty()) << "a refused clear records nothing";
        // All refusals share this list. A throw does not close it, so it is closed once at the
        // end.
        CloseCmdList(pList.get());
    }

    // One depth view is attached in three resource states. The layout and store operation must
    // follow the state the resource is in, since the view itself never changes.
    TEST_F(CommandListTest, ADepthTargetInAReadOnlyStateIsAttachedReadOnly)
    {
        const TextureDesc depthDesc = TextureDesc::Tex2D(L"Depth", ResourceFormat::D32_FLOAT, 16, 16, 1, 1, ResourceFlags::AllowDepthStencil);
        std::unique_ptr<Texture> pDepth = Texture::CreateTexture(&depthDesc, ResourceState::ShaderResource);
        // pDepthView is a plain pointer obtained from this allocator, which stays alive until the
        // list has been executed.
        RasterViewAllocator      rasterViews;
        const RasterView*        pDepthView = rasterViews.RequestRasterView(pDepth.get(), TextureDimension::Texture2D);

        struct Case
        {
            ResourceState       State;
            VkImageLayout       Layout;
            VkAttachmentStoreOp StoreOp;
        };
        // A store operation of STORE counts as a write to the attachment even when no depth was
        // changed. A read-only attachment therefore needs NONE, or it would conflict with shaders
        // sampling the same image.
        const Case cases[] = {
            { ResourceState::DepthWrite, VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_OPTIMAL, VK_ATTACHMENT_STORE_OP_STORE },
            // Tested and sampled in one pass: the layout the barriers left it in, nothing stored.
            { ResourceState::DepthShaderResource, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_ATTACHMENT_STORE_OP_NONE_KHR },
            { ResourceState::DepthRead, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL, VK_ATTACHMENT_STORE_OP_NONE_KHR },
        };
        RecordingDeviceCalls         calls(GetDevice()->GetImpl());
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"Raster", QueueType::Graphics);
        // Remembers the state the previous row left behind, so each barrier names the true source:
        // ShaderResource to DepthWrite, then DepthShaderResource, then DepthRead.
        ResourceState                state = ResourceState::ShaderResource;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(static_cast<uint32_t>(c.State));
            const Barrier toState = Barrier::Transition(pDepth->GetResource(), state, c.State);
            ResourceBarrier(pList.get(), 1, &toState);
            state = c.State;
            // The recorder keeps the renderings of earlier rows, so the check is for growth by one
            // and the newest entry is the one inspected.
            const size_t before = calls.Renderings.size();
            BeginRaster(pList.get(), 0, nullptr, pDepthView, nullptr);
            EndRaster(pList.get(), nullptr);
            ASSERT_EQ(calls.Renderings.size(), before + 1);
            EXPECT_EQ(calls.Renderings.back().DepthLayout, c.Layout);
            EXPECT_EQ(calls.Renderings.back().DepthStoreOp, c.StoreOp);
        }
        // Returns the texture to the state it was created in before the list is executed.
        const Barrier back = Barrier::Transition(pDepth->GetResource(), state, ResourceState::ShaderResource);
        ResourceBarrier(pList.get(), 1, &back);
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
    }

} // namespace vessra

namespace vessra
{
    // Words land in command order (a later write of the same word wins), consecutive offsets go
    // out as one update, and the caller's arrays may die right after the call.
    TEST_F(CommandListTest, WriteBufferImmediateWritesMergedRunsInOrder)
    {
        constexpr uint32_t      kWords     = 8;
        BufferDesc              bufferDesc = BufferDesc::Data(L"ImmediateWords", kWords * 4, 4, 0, ResourceFlags::AllowIndirect);
        std::unique_ptr<Buffer> pBuffer    = Buffer::CreateBufferResource(&bufferDesc, ResourceState::CopyDest);
        // Declared outside the recording lambda because its contents are read after the commands
        // have run.
        HostReadbackBuffer      readback(kWords * 4);

        RecordingDeviceCalls calls(GetDevice()->GetImpl());
        RunOnGraphicsQueue([&](CommandList* pList) {
            {
                // This block destroys both vectors while the list is still being recorded, so the
                // values must already have been taken over by then. Offsets 0, 4 and 8 join into
                // one update; 20 and 28 follow gaps and get one each.
                const std::vector<uint32_t> offsets = { 0, 4, 8, 20, 28 };
                const std::vector<uint32_t> values  = { 0, 1, 1, 0xAAAA5555u, 7 };
                WriteBufferImmediate(pList, pBuffer->GetResource(), 5, offsets.data(), values.data());
            }
            // Both words were written by the call above. The offsets descend, so they stay two
            // updates, and 9 and 42 must replace 7 and 1.
            const uint32_t again[2] = { 28, 4 };
            const uint32_t later[2] = { 9, 42 };
            WriteBufferImmediate(pList, pBuffer->GetResource(), 2, again, later);
            // A count of zero is accepted with null arrays and must add no update.
            WriteBufferImmediate(pList, pBuffer->GetResource(), 0, nullptr, nullptr);

            // The copy below reads what the updates wrote, so this transition has to sit between
            // them to make the writes visible.
            const Barrier toCopy = Barrier::Transition(pBuffer->GetResource(), ResourceState::CopyDest, ResourceState::CopySource);
            ResourceBarrier(pList, 1, &toCopy);
            const VkBufferCopy region = { 0, 0, kWords * 4 };
            vkCmdCopyBuffer(pList->GetImpl()->VKCmdBuffer(), pBuffer->GetResource()->GetImpl()->VKBuffer(), readback.Buffer(), 1, &region);
            const Barrier back = Barrier::Transition(pBuffer->GetResource(), ResourceState::CopySource, ResourceState::CopyDest);
            ResourceBarrier(pList, 1, &back);
        });

        std::vector<uint32_t> words(kWords);
        std::memcpy(words.data(), readback.Data(), kWords * 4);
        // Words 3 and 6 were never written; whatever the allocation held stays.
        EXPECT_EQ(words[0], 0u);
        // An offset divided by 4 gives the index here. Word 1 holds the later 42 instead of 1, and
        // word 7, at offset 28, holds 9 instead of 7.
        EXPECT_EQ(words[1], 42u);
        EXPECT_EQ(words[2], 1u);
        EXPECT_EQ(words[5], 0xAAAA5555u);
        EXPECT_EQ(words[7], 9u);

        const VkBuffer target = pBuffer->GetResource()->GetImpl()->VKBuffer();
        // Three updates from the first call, two from the second and none from the empty one. The
        // loop below indexes by the expected list, so a shorter capture has to stop here.
        ASSERT_EQ(calls.BufferUpdates.size(), 5u);
        // Each pair is a byte offset and the words sent there. Offset 28 appears twice because
        // separate calls are not merged, and the order of the two decides the final value.
        const std::vector<std::pair<VkDeviceSize, std::vector<uint32_t>>> expected = {
            { 0, { 0, 1, 1 } }, { 20, { 0xAAAA5555u } }, { 28, { 7 } }, { 28, { 9 } }, { 4, { 42 } }
        };
        for (size_t i = 0; i < expected.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << "update " << i);
            EXPECT_EQ(calls.BufferUpdates[i].Buffer, target);
            EXPECT_EQ(calls.BufferUpdates[i].Offset, expected[i].first);
            EXPECT_EQ(calls.BufferUpdates[i].Words, expected[i].second);
        }
    }

    // Covers offsets that hold no whole word, a resource that is not a buffer, and a call inside a
    // rendering scope. None of them may leave an update behind.
    TEST_F(CommandListTest, WriteBufferImmediateRefusesWordsItCannotWrite)
    {
        // Twelve bytes hold words at offsets 0, 4 and 8, so 12 is aligned but already one word
        // past the end.
        BufferDesc               bufferDesc  = BufferDesc::Data(L"Words", 12, 4, 0, ResourceFlags::None);
        std::unique_ptr<Buffer>  pBuffer     = Buffer::CreateBufferResource(&bufferDesc, ResourceState::CopyDest);
        // Created in CopyDest like the buffer, which leaves the resource type as the reason for
        // the refusal.
        const TextureDesc        textureDesc = TextureDesc::Tex2D(L"NotABuffer", ResourceFormat::R32_UINT, 4, 4, 1, 1, ResourceFlags::None);
        std::unique_ptr<Texture> pTexture    = Texture::CreateTexture(&textureDesc, ResourceState::CopyDest);

        struct Case
        {
            const char*        Name;
            const GPUResource* pResource;
            uint32_t           Offset;
            const wchar_t*     Message;
        };
        const Case cases[] = {
            { "unaligned", pBuffer->GetResource(), 2, L"WriteBufferImmediate: offset 2 does not hold a word of the 12-byte buffer Words" },
            { "past the end", pBuffer->GetResource(), 12, L"WriteBufferImmediate: offset 12 does not hold a word of the 12-byte buffer Words" },
            { "a texture", pTexture->GetResource(), 0, L"WriteBufferImmediate can only write buffers" },
        };
        RecordingDeviceCalls         calls(GetDevice()->GetImpl());
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"Refusals", QueueType::Graphics);
        const uint32_t               value = 1;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            LogCapture log;
            // The valid word first: a refused call records none of its words.
            const uint32_t offsets[2] = { 0, c.Offset };
            const uint32_t values[2]  = { value, value };
            EXPECT_THROW(WriteBufferImmediate(pList.get(), c.pResource, 2, offsets, values), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, c.Message));
        }
        // Sets only the flag; no rendering is begun on the device. The single value also serves as
        // the offset, and 1 is unaligned, so the expected message shows that the scope is checked
        // before the offsets.
        pList->SetInRaster(true);
        {
            LogCapture log;
            EXPECT_THROW(WriteBufferImmediate(pList.get(), pBuffer->GetResource(), 1, &value, &value), int);
            EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"WriteBufferImmediate cannot be recorded between BeginRaster and EndRaster"));
        }
        // Cleared again so that the list is not closed while it still counts as being inside a
        // scope.
        pList->SetInRaster(false);
        EXPECT_TRUE(calls.BufferUpdates.empty());
        CloseCmdList(pList.get());
    }

} // namespace vessra
