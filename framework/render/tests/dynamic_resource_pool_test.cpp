/*
 * Checks a pool that owns textures and buffers, finds textures by name, and recreates resizable
 * resources when the resolution changes. Resources made with a callback let it rewrite their
 * description from the new sizes; those made without one stay as they are. The tests compare the
 * engine's descriptions with the Vulkan objects beneath them, since either could change without
 * the other. On a resize the queues are drained first, then the pool replaces its images, and then
 * the view allocator is notified.
 */
#include "render/dynamic_resource_pool.h"

#include "gpu_readback.h"
#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "render/raster_view.h"
#include "render/vk/buffer_vk.h"
#include "render/vk/resource_view_vk.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kBytesPerPixel = 4; // RGBA8

        // The flags are left at None, so a depth or render-target flag seen on a finished texture
        // was added by the pool.
        TextureDesc Target(const wchar_t* name, ResourceFormat format, uint32_t width, uint32_t height)
        {
            return TextureDesc::Tex2D(name, format, width, height, 1, 1, ResourceFlags::None);
        }

        // Reads the size the Vulkan image was created with, so a resize that only updated the
        // description would be noticed.
        VkExtent3D ImageExtent(const Texture* pTexture)
        {
            return pTexture->GetResource()->GetImpl()->GetImageCreateInfo().extent;
        }
    } // namespace

    TEST_F(GpuTest, DynamicResourcePoolMakesDepthOrColourTargetsByFormat)
    {
        DynamicResourcePool pool;
        const TextureDesc   depthDesc = Target(L"Depth", ResourceFormat::D32_FLOAT, 64, 32);
        const TextureDesc   colorDesc = Target(L"Color", ResourceFormat::RGBA16_FLOAT, 64, 32);
        // The two descriptions differ in name and format only, so the format has to decide which
        // kind of target is made.
        Texture*            pDepth    = pool.CreateRenderTexture(&depthDesc);
        Texture*            pColor    = pool.CreateRenderTexture(&colorDesc);

        EXPECT_TRUE(HasFlag(pDepth->GetDesc().Flags, ResourceFlags::AllowDepthStencil));
        EXPECT_FALSE(HasFlag(pDepth->GetDesc().Flags, ResourceFlags::AllowRenderTarget));
        EXPECT_TRUE(HasFlag(pColor->GetDesc().Flags, ResourceFlags::AllowRenderTarget));
        // The flags above are the engine's own; these bits show that they also reached the Vulkan
        // image, without which it could not be attached.
        EXPECT_NE(pDepth->GetResource()->GetImpl()->GetImageCreateInfo().usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0u);
        EXPECT_NE(pColor->GetResource()->GetImpl()->GetImageCreateInfo().usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0u);
        // No initial state is passed to CreateRenderTexture. Callers get the texture ready for
        // shader reads and must transition it before drawing to it.
        EXPECT_EQ(pDepth->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
        EXPECT_EQ(pColor->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);
    }

    TEST_F(GpuTest, DynamicResourcePoolFindsTheFirstTextureOfAnExactName)
    {
        DynamicResourcePool pool;
        const TextureDesc   desc   = Target(L"SceneColor", ResourceFormat::RGBA8_UNORM, 8, 8);
        Texture*            pFirst = pool.CreateTexture(&desc, ResourceState::ShaderResource);
        // A duplicate name is not an error: the second call makes a separate texture, and lookups
        // keep returning the earlier one.
        Texture*            pAgain = pool.CreateTexture(&desc, ResourceState::ShaderResource);
        EXPECT_NE(pFirst, pAgain);
        EXPECT_EQ(pool.GetTexture(L"SceneColor"), pFirst);
        // The near misses differ in case, lack the last letter or have one character more, so
        // neither a prefix match nor a case-blind one would pass. A null name finds nothing.
        EXPECT_EQ(pool.GetTexture(L"scenecolor"), nullptr);
        EXPECT_EQ(pool.GetTexture(L"SceneColo"), nullptr);
        EXPECT_EQ(pool.GetTexture(L"SceneColor2"), nullptr);
        EXPECT_EQ(pool.GetTexture(nullptr), nullptr);
    }

    // A resolution change: render- and display-size targets and a resizable buffer follow the new
    // sizes, a fixed texture keeps its size, the buffer keeps every usage bit it was made with,
    // and a cached render-target view rebuilt by its listener draws into the new image.
    TEST_F(GpuTest, DynamicResourcePoolResizesResourcesAndTheirViewsFollow)
    {
        DynamicResourcePool pool;
        RasterViewAllocator rasterViews; // declared after the pool: its views go first

        // Callbacks edit the description in place and receive the display size before the render
        // size. These two differ only in which pair they use.
        const auto renderSize = [](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
            desc.Width  = renderWidth;
            desc.Height = renderHeight;
        };
        const auto displaySize = [](TextureDesc& desc, uint32_t displayWidth, uint32_t displayHeight, uint32_t, uint32_t) {
            desc.Width  = displayWidth;
            desc.Height = displayHeight;
        };
        // The starting sizes are half the new ones, and the render and display sizes differ, so a
        // callback given the wrong pair shows up as a wrong extent.
        const TextureDesc renderDesc  = Target(L"RenderTarget", ResourceFormat::RGBA8_UNORM, 48, 32);
        const TextureDesc displayDesc = Target(L"DisplayTarget", ResourceFormat::RGBA8_UNORM, 80, 60);
        const TextureDesc depthDesc   = Target(L"RenderDepth", ResourceFormat::D32_FLOAT, 48, 32);
        const TextureDesc fixedDesc   = Target(L"Fixed", ResourceFormat::RGBA8_UNORM, 16, 16);
        Texture*          pRender     = pool.CreateRenderTexture(&renderDesc, renderSize);
        Texture*          pDisplay    = pool.CreateRenderTexture(&displayDesc, displaySize);
        Texture*          pDepth      = pool.CreateRenderTexture(&depthDesc, renderSize);
        // Without a callback the texture has no rule for a new size and is left alone by the
        // resize.
        Texture*          pFixed      = pool.CreateRenderTexture(&fixedDesc);

        BufferDesc bufferDesc = BufferDesc::Data(L"PerPixel", 48 * 32 * 4, 4, 0,
                                                 ResourceFlags::AllowUnorderedAccess | ResourceFlags::AllowIndirect |
                                                     ResourceFlags::AllowConstantBuffer);
        Buffer* pBuffer = pool.CreateBuffer(&bufferDesc, ResourceState::Common,
                                            [](BufferDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
                                                // Four bytes per render pixel: 48 x 32 gives 6144
                                                // bytes at first, and 96 x 64 gives 24576 after the
                                                // resize.
                                                desc.Size = renderWidth * renderHeight * 4;
                                            });
        const VkBufferUsageFlags usageBefore = pBuffer->GetResource()->GetImpl()->GetBufferCreateInfo().usage;
        // These bits must be present beforehand; otherwise the later comparison could pass with
        // both sides lacking them.
        ASSERT_NE(usageBefore & VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, 0u);
        ASSERT_NE(usageBefore & VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 0u);

        // The view is requested before the resize, so it starts out referring to the old image.
        // The same pointer is used again afterwards, without a new request.
        const RasterView* pView      = rasterViews.RequestRasterView(pRender, TextureDimension::Texture2D);
        const VkImage     imageBefore = pRender->GetResource()->GetImpl()->VKImage();
        const VkImage     fixedImage  = pFixed->GetResource()->GetImpl()->VKImage();

        ResolutionInfo info;
        info.RenderWidth   = 96;
        info.RenderHeight  = 64;
        info.DisplayWidth  = 160;
        info.DisplayHeight = 120;
        // Vulkan forbids destroying an image that submitted work still uses, so the queues are
        // emptied before the pool replaces anything.
        GetDevice()->FlushAllCommandQueues();
        pool.OnResolutionChanged(info);
        // Comes after the pool's resize, when the new images already exist for the views to refer
        // to.
        rasterViews.OnResourceResized();

        EXPECT_EQ(pRender->GetDesc().Width, 96u);
        EXPECT_EQ(ImageExtent(pRender).width, 96u);
        EXPECT_EQ(ImageExtent(pRender).height, 64u);
        EXPECT_EQ(ImageExtent(pDepth).width, 96u);
        EXPECT_EQ(ImageExtent(pDisplay).width, 160u);
        EXPECT_EQ(ImageExtent(pDisplay).height, 120u);
        EXPECT_EQ(ImageExtent(pFixed).width, 16u);
        EXPECT_EQ(pFixed->GetResource()->GetImpl()->VKImage(), fixedImage) << "a fixed texture is not recreated";
        // The new image has to be in the same state as a freshly created one, because the first
        // barrier below names it as the state to leave.
        EXPECT_EQ(pRender->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);

        EXPECT_EQ(pBuffer->GetDesc().Size, 96u * 64u * 4u);
        EXPECT_EQ(pBuffer->GetResource()->GetImpl()->GetBufferCreateInfo().size, 96u * 64u * 4u);
        EXPECT_EQ(pBuffer->GetResource()->GetImpl()->GetBufferCreateInfo().usage, usageBefore) << "usage lost on resize";

        // The view must report the new image and also the new size; keeping the old 48 x 32 would
        // limit drawing to a corner.
        const ResourceViewInfo viewInfo = pView->GetResourceView();
        EXPECT_NE(pRender->GetResource()->GetImpl()->VKImage(), imageBefore);
        EXPECT_EQ(viewInfo.Image, pRender->GetResource()->GetImpl()->VKImage());
        EXPECT_EQ(viewInfo.Width, 96u);
        EXPECT_EQ(viewInfo.Height, 64u);

        // Clear through the rebuilt view over its whole render area, then read the new image.
        const float kClear[4] = { 0.0f, 1.0f, 0.0f, 1.0f };
        RunOnGraphicsQueue([&](CommandList* pList) {
            Barrier toTarget = Barrier::Transition(pRender->GetResource(), ResourceState::ShaderResource, ResourceState::RenderTargetResource);
            ResourceBarrier(pList, 1, &toTarget);
            BeginRaster(pList, 1, &pView, nullptr, nullptr);
            VkClearAttachment clear = {};
            clear.aspectMask        = VK_IMAGE_ASPECT_COLOR_BIT;
            clear.colorAttachment   = 0;
            std::memcpy(clear.clearValue.color.float32, kClear, sizeof(kClear));
            // Covers the whole 96 x 64 image in its single layer. Vulkan requires the rectangle to
            // lie inside the render area, so that area must have grown too.
            VkClearRect rect = { { { 0, 0 }, { 96, 64 } }, 0, 1 };
            // This command clears the attachments of the current raster pass, so the colour
            // arrives through the rebuilt view. Clearing the image directly would not test the
            // view.
            vkCmdClearAttachments(pList->GetImpl()->VKCmdBuffer(), 1, &clear, 1, &rect);
            EndRaster(pList, nullptr);
            // The barrier follows EndRaster, once the image is no longer attached, and returns it
            // to the state it had before the pass.
            Barrier back = Barrier::Transition(pRender->GetResource(), ResourceState::RenderTargetResource, ResourceState::ShaderResource);
            ResourceBarrier(pList, 1, &back);
        });
        const std::vector<uint8_t> pixels = ReadBackTexture(pRender, 0, 0, 96 * 64 * kBytesPerPixel);
        for (size_t i = 0; i < pixels.size(); i += kBytesPerPixel)
        {
            // In an 8-bit UNORM format 0.0 is stored as 0 and 1.0 as 255. ASSERT stops at the
            // first wrong pixel instead of reporting up to 6144 of them.
            ASSERT_EQ(pixels[i + 0], 0) << "pixel " << i / kBytesPerPixel;
            ASSERT_EQ(pixels[i + 1], 255) << "pixel " << i / kBytesPerPixel;
            ASSERT_EQ(pixels[i + 3], 255) << "pixel " << i / kBytesPerPixel;
        }
    }

    TEST_F(GpuTest, DynamicResourcePoolDestroysByResourceAndKeepsTheOrder)
    {
        DynamicResourcePool pool;
        const auto          renderSize = [](TextureDesc& desc, uint32_t, uint32_t, uint32_t renderWidth, uint32_t renderHeight) {
            desc.Width  = renderWidth;
            desc.Height = renderHeight;
        };
        // Three textures of one name: lookups return the first remaining one, so they show the order.
        const TextureDesc desc    = Target(L"Same", ResourceFormat::RGBA8_UNORM, 8, 8);
        // All three also get a resize callback, so destroying one has to remove it from the name
        // lookup and from the resize list.
        Texture*          pFirst  = pool.CreateTexture(&desc, ResourceState::ShaderResource, renderSize);
        Texture*          pMiddle = pool.CreateTexture(&desc, ResourceState::ShaderResource, renderSize);
        Texture*          pLast   = pool.CreateTexture(&desc, ResourceState::ShaderResource, renderSize);

        int        bufferResizes = 0;
        BufferDesc bufferDesc    = BufferDesc::Data(L"Scratch", 256, 4, 0, ResourceFlags::AllowUnorderedAccess);
        // Counts calls and leaves the description unchanged. Both buffers share the counter, which
        // is captured by reference and so must outlive every resize the pool performs.
        const auto countResizes  = [&bufferResizes](BufferDesc&, uint32_t, uint32_t, uint32_t, uint32_t) { ++bufferResizes; };
        Buffer*    pGone         = pool.CreateBuffer(&bufferDesc, ResourceState::Common, countResizes);
        Buffer*    pKept         = pool.CreateBuffer(&bufferDesc, ResourceState::Common, countResizes);

        // The GPU resource identifies the entry, since the name is shared by all three. Removing
        // the middle one leaves first and last; removing the first then makes the last one the
        // match.
        pool.DestroyResource(pMiddle->GetResource());
        EXPECT_EQ(pool.GetTexture(L"Same"), pFirst);
        pool.DestroyResource(pFirst->GetResource());
        EXPECT_EQ(pool.GetTexture(L"Same"), pLast);
        pool.DestroyResource(pGone->GetResource());

        // Destroyed resizable resources are out of the resize lists too.
        ResolutionInfo info;
        info.RenderWidth  = 16;
        info.RenderHeight = 12;
        pool.OnResolutionChanged(info);
        EXPECT_EQ(ImageExtent(pLast).width, 16u);
        // Only the kept buffer's callback may run. An entry left behind for the destroyed buffer
        // would make the count 2.
        EXPECT_EQ(bufferResizes, 1);
        EXPECT_NE(pKept->GetResource(), nullptr);

        // A resource no pool entry owns (a staging buffer owned by memory) is reported by name
        // and changes nothing.
        GPUResourceInitParams params;
        params.Type                   = GPUResourceType::Buffer;
        params.BufferInfo.size        = 64;
        params.BufferInfo.usage       = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        params.MemoryUsage            = QMB_USAGE_HOST_TO_DEVICE;
        // The resource is created directly, not through the pool, with the address of a local int
        // as its owner. The int is declared first, so it outlives the resource.
        int                          owner    = 0;
        std::unique_ptr<GPUResource> pStaging = GPUResource::CreateGPUResource(L"Staging_CopyResource", &owner, ResourceState::CopySource,
                                                                               &params, false);
        ASSERT_EQ(pStaging->GetOwnerType(), OwnerType::Memory);
        {
            LogCapture log;
            // The unique_ptr still owns the staging buffer, so the pool must only report it;
            // freeing it here would lead to a second destruction at the end of the test.
            pool.DestroyResource(pStaging.get());
            EXPECT_TRUE(log.Contains(LogLevel::Error, L"Could not find resource Staging_CopyResource for destruction."));
        }
        // The failed request left the remaining texture in place. Destroying that one as well
        // makes the name resolve to null.
        EXPECT_EQ(pool.GetTexture(L"Same"), pLast);
        pool.DestroyResource(pLast->GetResource());
        EXPECT_EQ(pool.GetTexture(L"Same"), nullptr);
    }

} // namespace vessra
