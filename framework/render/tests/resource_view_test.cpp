/*
 * Tests how view and sampler descriptions become Vulkan structures, how view slots are budgeted,
 * and how raster views are cached. The early tests call pure conversion functions or an allocator
 * whose views stay empty, so they need no device; the later ones use the GPU fixture and its
 * shared allocators. Budget is spent when views are allocated and does not come back when they are
 * destroyed, which is why the device tests compare counts with a value read beforehand. Raster
 * views are keyed by texture and must disappear with it, even when textures die on other threads.
 */
#include "gpu_test_fixture.h"
#include "log_capture.h"

#include "render/buffer.h"
#include "render/raster_view.h"
#include "render/resource_view.h"
#include "render/sampler.h"
#include "render/texture.h"
#include "render/vk/gpu_resource_vk.h"
#include "render/vk/resource_view_vk.h"
#include "render/vk/sampler_vk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vessra
{
    // [SECTION] Sampler conversion (no device)

    TEST(SamplerConversionTest, FiltersComparisonAndAnisotropyFollowTheFilterValue)
    {
        // One row per raw filter number with the expected sampler state. Plain integers are used
        // because the table also covers numbers that have no meaning as a filter.
        struct Case
        {
            uint32_t            Filter;
            VkFilter            Min;
            VkFilter            Mag;
            VkSamplerMipmapMode Mip;
            bool                Comparison;
            bool                Anisotropy;
        };
        // The short names keep a row on a third of a line; N and L are texel filters, MN and ML
        // the mipmap modes.
        constexpr VkFilter            N  = VK_FILTER_NEAREST;
        constexpr VkFilter            L  = VK_FILTER_LINEAR;
        constexpr VkSamplerMipmapMode MN = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        constexpr VkSamplerMipmapMode ML = VK_SAMPLER_MIPMAP_MODE_LINEAR;
        // Filters 10 to 19 repeat 0 to 9 with comparison switched on, with one difference: 9
        // enables anisotropy while 19 does not. The numbers 4, 14 and 20 fall back to nearest for
        // all three filters.
        const Case cases[] = {
            { 0, N, N, MN, false, false },  { 1, N, N, ML, false, false },  { 2, N, L, MN, false, false },
            { 3, N, L, ML, false, false },  { 4, N, N, MN, false, false },  { 5, L, N, MN, false, false },
            { 6, L, N, ML, false, false },  { 7, L, L, MN, false, false },  { 8, L, L, ML, false, false },
            { 9, L, L, ML, false, true },   { 10, N, N, MN, true, false },  { 11, N, N, ML, true, false },
            { 12, N, L, MN, true, false },  { 13, N, L, ML, true, false },  { 14, N, N, MN, false, false },
            { 15, L, N, MN, true, false },  { 16, L, N, ML, true, false },  { 17, L, L, MN, true, false },
            { 18, L, L, ML, true, false },  { 19, L, L, ML, true, false },  { 20, N, N, MN, false, false },
        };
        LogCapture log;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Filter);
            // The capture outlives the iteration. Without this reset the warning from filter 4
            // would still be found for filter 5 and fail its check.
            log.Reset();
            SamplerDesc desc;
            desc.Filter        = static_cast<FilterFunc>(c.Filter);
            // Set for every filter, because compareOp is expected to carry the function even when
            // compareEnable is false.
            desc.Comparison    = ComparisonFunc::LessEqual;
            desc.MaxAnisotropy = 0; // must still give a valid maximum
            // The second argument is the device's anisotropy limit, passed in so that the
            // conversion needs no device.
            const VkSamplerCreateInfo info = MakeSamplerCreateInfo(desc, 16.0f);
            EXPECT_EQ(info.minFilter, c.Min);
            EXPECT_EQ(info.magFilter, c.Mag);
            EXPECT_EQ(info.mipmapMode, c.Mip);
            EXPECT_EQ(info.compareEnable, c.Comparison ? VK_TRUE : VK_FALSE);
            EXPECT_EQ(info.compareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
            EXPECT_EQ(info.anisotropyEnable, c.Anisotropy ? VK_TRUE : VK_FALSE);
            // Vulkan requires at least 1.0 when anisotropy is enabled, so the requested 0 has to
            // be raised.
            EXPECT_GE(info.maxAnisotropy, 1.0f);
            EXPECT_EQ(info.mipLodBias, 0.0f);
            // The comparison below works in both directions: a meaningless number must log the
            // warning, and a valid one must not.
            const bool meaningless = c.Filter == 4 || c.Filter == 14 || c.Filter > 19;
            EXPECT_EQ(log.Contains(LogLevel::Warning, L"Unknown sampler filter func requested. Returning min mag mip nearest"),
                      meaningless);
        }
    }

    TEST(SamplerConversionTest, AddressModesAndAnisotropyLimits)
    {
        SamplerDesc desc;
        desc.Filter        = FilterFunc::Anisotropic;
        desc.AddressU      = AddressMode::Wrap;
        desc.AddressV      = AddressMode::MirrorOnce;
        // A raw number outside the two named modes above; it is expected to come out as clamp to
        // edge, not as an error.
        desc.AddressW      = static_cast<AddressMode>(7);
        // Lies above the limit of 16 passed below, so the result must be cut from 64 to 16.
        desc.MaxAnisotropy = 64;
        const VkSamplerCreateInfo info = MakeSamplerCreateInfo(desc, 16.0f);
        EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
        EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
        EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
        EXPECT_EQ(info.maxAnisotropy, 16.0f); // the device's limit
        // The description leaves the border colour alone, so this checks the default.
        EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
    }

    // [SECTION] View requests (no device)

    namespace
    {
        // Fills in just a description; no image is created from it. That is why the combination of
        // usage and format need not be one a device supports, for example colour attachment usage
        // with a depth format. The flags matter to the tests, since cube views and sRGB views
        // depend on them.
        VkImageCreateInfo Image(uint32_t width, uint32_t height, uint32_t mips, uint32_t layers, VkImageCreateFlags flags = 0,
                                VkFormat format = VK_FORMAT_R8G8B8A8_UNORM)
        {
            VkImageCreateInfo info = {};
            info.imageType   = VK_IMAGE_TYPE_2D;
            info.format      = format;
            info.extent      = { width, height, 1 };
            info.mipLevels   = mips;
            info.arrayLayers = layers;
            info.flags       = flags;
            info.usage       = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
            return info;
        }
    } // namespace

    TEST(TextureViewRequestTest, DefaultsAndRangesFollowTheDimension)
    {
        // The fields up to FirstSlice are the request, and those after it are the expected result.
        // A request value of -1 asks for the default, whose meaning depends on the dimension and
        // the view type.
        struct Case
        {
            const char*       Name;
            VkImageCreateInfo ImageInfo;
            ResourceViewType  Type;
            TextureDimension  Dimension;
            int32_t           Mip, ArraySize, FirstSlice;
            VkImageViewType   ViewType;
            uint32_t          BaseMip, Levels, BaseLayer, Layers, Width;
        };
        // The defaults differ by row. An array view from slice 2 of 6 takes the remaining 4
        // layers, a 2D view takes one layer and a cube takes six. Shader views default to the
        // whole mip chain, but a render target takes one mip because an attachment view may have
        // just one level. For mip 2 the width is 64 >> 2 = 16.
        const Case cases[] = {
            { "2D array, all layers from 2", Image(64, 32, 3, 6), ResourceViewType::TextureSRV, TextureDimension::Texture2DArray, -1, -1,
              2, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 0, 3, 2, 4, 64 },
            { "2D, one layer", Image(64, 32, 3, 6), ResourceViewType::TextureSRV, TextureDimension::Texture2D, -1, -1, -1,
              VK_IMAGE_VIEW_TYPE_2D, 0, 3, 0, 1, 64 },
            { "cube", Image(16, 16, 1, 6, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT), ResourceViewType::TextureSRV,
              TextureDimension::TextureCube, -1, -1, -1, VK_IMAGE_VIEW_TYPE_CUBE, 0, 1, 0, 6, 16 },
            { "mip 2 has its own extent", Image(64, 32, 3, 1), ResourceViewType::TextureUAV, TextureDimension::Texture2D, 2, -1, -1,
              VK_IMAGE_VIEW_TYPE_2D, 2, 1, 0, 1, 16 },
            { "render target of a mip chain sees mip 0 only", Image(64, 32, 3, 1), ResourceViewType::RTV,
              TextureDimension::Texture2D, -1, -1, -1, VK_IMAGE_VIEW_TYPE_2D, 0, 1, 0, 1, 64 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            TextureViewRequest request;
            const wchar_t*     error = nullptr;
            // ASSERT rather than EXPECT, because after a failure the request holds nothing worth
            // comparing.
            ASSERT_TRUE(MakeTextureViewRequest(c.ImageInfo, c.Type, c.Dimension, c.Mip, c.ArraySize, c.FirstSlice, request, &error));
            EXPECT_EQ(request.ViewType, c.ViewType);
            EXPECT_EQ(request.Range.baseMipLevel, c.BaseMip);
            EXPECT_EQ(request.Range.levelCount, c.Levels);
            EXPECT_EQ(request.Range.baseArrayLayer, c.BaseLayer);
            EXPECT_EQ(request.Range.layerCount, c.Layers);
            EXPECT_EQ(request.Width, c.Width);
        }
    }

    TEST(TextureViewRequestTest, ImpossibleViewsAreRefusedNotCreated)
    {
        struct Case
        {
            const char*       Name;
            VkImageCreateInfo ImageInfo;
            TextureDimension  Dimension;
            int32_t           Mip, ArraySize, FirstSlice;
        };
        // The range rows lie just past the limit: mip 3 of a chain numbered 0 to 2, slices 2 to 4
        // of an image that ends at 3, and first slice 4 of the same image. The seven-layer row
        // sets the cube flag, so its refusal must come from the layer count, while the plain-image
        // row has six layers and lacks the flag.
        const Case cases[] = {
            { "mip beyond the chain", Image(64, 64, 3, 1), TextureDimension::Texture2D, 3, -1, -1 },
            { "layers beyond the image", Image(64, 64, 1, 4), TextureDimension::Texture2DArray, -1, 3, 2 },
            { "first slice beyond the image", Image(64, 64, 1, 4), TextureDimension::Texture2DArray, -1, -1, 4 },
            { "unknown dimension", Image(64, 64, 1, 1), TextureDimension::Unknown, -1, -1, -1 },
            { "cube of a plain image", Image(16, 16, 1, 6), TextureDimension::TextureCube, -1, -1, -1 },
            { "cube with seven layers", Image(16, 16, 1, 7, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT), TextureDimension::TextureCube, -1,
              -1, -1 },
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Name);
            TextureViewRequest request;
            // Starts as null in each iteration, so the check below proves that this very refusal
            // supplied a message.
            const wchar_t*     error = nullptr;
            // A refusal is a false return plus a text, with no exception, so the caller decides
            // how to report it.
            EXPECT_FALSE(MakeTextureViewRequest(c.ImageInfo, ResourceViewType::TextureSRV, c.Dimension, c.Mip, c.ArraySize,
                                                c.FirstSlice, request, &error));
            EXPECT_NE(error, nullptr);
        }
    }

    TEST(TextureViewRequestTest, MutableSRGBStorageTexturesReadThroughSRGB)
    {
        // The mutable flag is what allows a view to use another format than its image.
        const VkImageCreateInfo image = Image(8, 8, 1, 1, VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
        TextureViewRequest      srv;
        TextureViewRequest      uav;
        const wchar_t*          error = nullptr;
        ASSERT_TRUE(MakeTextureViewRequest(image, ResourceViewType::TextureSRV, TextureDimension::Texture2D, -1, -1, -1, srv, &error));
        ASSERT_TRUE(MakeTextureViewRequest(image, ResourceViewType::TextureUAV, TextureDimension::Texture2D, -1, -1, -1, uav, &error));
        // The shader view reads through sRGB while the storage view keeps UNORM, so the same
        // texels are decoded on sampling but written raw.
        EXPECT_EQ(srv.Format, VK_FORMAT_R8G8B8A8_SRGB);
        // sRGB formats commonly lack storage support, so the view's usage must drop the storage
        // bit that the image has. It must still be nonzero, since the other usages remain. The
        // storage view keeps the image's format and reports zero instead.
        EXPECT_EQ(srv.Usage & VK_IMAGE_USAGE_STORAGE_BIT, 0u);
        EXPECT_NE(srv.Usage, 0u);
        EXPECT_EQ(uav.Format, VK_FORMAT_R8G8B8A8_UNORM);
        EXPECT_EQ(uav.Usage, 0u);

        // Shader views of depth-stencil images see depth only.
        TextureViewRequest depth;
        // This format has a depth and a stencil aspect, but Vulkan lets a view used in a
        // descriptor name just one of them.
        ASSERT_TRUE(MakeTextureViewRequest(Image(8, 8, 1, 1, 0, VK_FORMAT_D24_UNORM_S8_UINT), ResourceViewType::TextureSRV,
                                           TextureDimension::Texture2D, -1, -1, -1, depth, &error));
        EXPECT_EQ(depth.Range.aspectMask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT));
    }

    TEST(BufferViewRangeTest, ElementsTimesStride)
    {
        BufferDesc desc = BufferDesc::Data(L"Range", 1024, 16, 0, ResourceFlags::None);
        VkDeviceSize offset = 0;
        VkDeviceSize size   = 0;
        // First element 4 at a stride of 16 gives offset 64. A count of -1 becomes VK_WHOLE_SIZE,
        // which Vulkan reads as everything from the offset to the end, so no size is computed.
        MakeBufferViewRange(desc, 4, -1, offset, size);
        EXPECT_EQ(offset, 64u);
        EXPECT_EQ(size, VK_WHOLE_SIZE);
        // The two defaults are independent: a first element of -1 means offset 0, while 3 elements
        // still give 3 * 16 = 48 bytes.
        MakeBufferViewRange(desc, -1, 3, offset, size);
        EXPECT_EQ(offset, 0u);
        EXPECT_EQ(size, 48u);
    }

    // [SECTION] The allocator's budget (no device: empty views make no Vulkan calls)

    namespace
    {
        std::unique_ptr<ResourceViewAllocator> MakeAllocator(uint32_t samplers)
        {
            // Indexed by ResourceViewHeapType, with the sampler heap last. Keep the order in step
            // with the enum: if a heap type were added, the missing initializer would silently
            // give it a capacity of zero.
            const uint32_t capacity[kResourceViewHeapTypeCount] = { 10000, 100, 100, 100, samplers };
            return std::make_unique<ResourceViewAllocatorInternal>(capacity);
        }
    } // namespace

    TEST(ResourceViewAllocatorTest, BudgetIsExactAndNeverRefunded)
    {
        LogCapture log;
        auto       pAllocator = MakeAllocator(100);
        {
            // 60 and 40 fill the capacity of 100 exactly, which must succeed. Both blocks are
            // destroyed at the end of this scope, before the count is read again.
            auto pFirst  = pAllocator->AllocateGPUSamplerViews(60);
            auto pSecond = pAllocator->AllocateGPUSamplerViews(40);
            EXPECT_EQ(pFirst->GetCount(), 60u);
            EXPECT_EQ(pSecond->GetHeapType(), ResourceViewHeapType::GPUSamplerView);
        }
        EXPECT_EQ(pAllocator->GetAllocatedCount(ResourceViewHeapType::GPUSamplerView), 100u);
        // Fails although no view is alive any more, because destroying views does not lower the
        // count.
        EXPECT_THROW(pAllocator->AllocateGPUSamplerViews(1), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Resource view allocator has run out of memory, please increase its size."));

        // A new allocator is needed since the first one is used up. The returned block is dropped
        // at once but still costs 60, so a request for 41 would reach 101 and must be refused as a
        // whole.
        auto pOther = MakeAllocator(100);
        pOther->AllocateGPUSamplerViews(60);
        EXPECT_THROW(pOther->AllocateGPUSamplerViews(41), int);
        // Other heap types keep their own budgets.
        EXPECT_NE(pOther->AllocateCPURenderViews(100), nullptr);
    }

    // Races eight threads for one budget. Requests of 7 do not divide 1000, so the end of the
    // budget falls inside a request: 142 requests take 994, and the last 6 can never be handed
    // out.
    TEST(ResourceViewAllocatorTest, ConcurrentAllocationsHandOutExactlyTheCapacity)
    {
        constexpr uint32_t kCapacity = 1000;
        constexpr int      kThreads  = 8;
        auto               pAllocator = MakeAllocator(kCapacity);
        std::atomic<uint32_t> granted = 0;
        std::atomic<uint32_t> refused = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&] {
                // Ends because the budget only shrinks: each thread keeps asking until its first
                // refusal, which makes the number of refusals equal the number of threads.
                for (;;)
                {
                    // The exception has to be caught here, since one that escapes a thread
                    // function terminates the program.
                    try
                    {
                        pAllocator->AllocateGPUSamplerViews(7);
                        // Reached after a successful allocation only, so the sum counts what was
                        // really handed out.
                        granted += 7;
                    }
                    catch (int)
                    {
                        ++refused;
                        return;
                    }
                }
            });
        }
        // The threads refer to local variables, and the totals are final only once every thread
        // has ended.
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(refused.load(), static_cast<uint32_t>(kThreads));
        EXPECT_EQ(granted.load(), kCapacity - kCapacity % 7);
        // A refused request must leave the count untouched; if it had been added before the
        // refusal, this would exceed the 994 granted.
        EXPECT_EQ(pAllocator->GetAllocatedCount(ResourceViewHeapType::GPUSamplerView), granted.load());
    }

    // [SECTION] Views, samplers and raster views on the device

    using ResourceViewGpuTest = GpuTest;

    TEST_F(ResourceViewGpuTest, TextureBufferAndSamplerSlots)
    {
        // The texture has 4 layers and 3 mips, which the expectations below rely on.
        TextureDesc desc = TextureDesc::Tex2D(L"ViewArray", ResourceFormat::RGBA8_UNORM, 64, 32, 4, 3, ResourceFlags::None);
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
        // Three slots: 0 for the array view, 1 for the single mip and 2 for the buffer. The last
        // argument of each bind call picks the slot.
        std::unique_ptr<ResourceView> pViews = GetResourceViewAllocator()->AllocateGPUResourceViews(3);

        pViews->BindTextureResource(pTexture->GetResource(), pTexture->GetDesc(), ResourceViewType::TextureSRV,
                                    TextureDimension::Texture2DArray, -1, -1, 1, 0);
        const ResourceViewInfo arrayView = pViews->GetViewInfo(0);
        EXPECT_NE(arrayView.View, VK_NULL_HANDLE);
        // Starting at slice 1 leaves 3 of the 4 layers. The mip count is also 3, but that is the
        // full chain.
        EXPECT_EQ(arrayView.Range.layerCount, 3u);
        EXPECT_EQ(arrayView.Range.levelCount, 3u);

        pViews->BindTextureResource(pTexture->GetResource(), pTexture->GetDesc(), ResourceViewType::TextureSRV,
                                    TextureDimension::Texture2D, 1, -1, -1, 1);
        const ResourceViewInfo mipView = pViews->GetViewInfo(1);
        // Mip 1 halves 64x32 to 32x16, and the view info reports the extent of the mip instead of
        // that of the texture.
        EXPECT_EQ(mipView.Width, 32u);
        EXPECT_EQ(mipView.Height, 16u);

        // Rebinding a slot replaces its view.
        pViews->BindTextureResource(pTexture->GetResource(), pTexture->GetDesc(), ResourceViewType::TextureSRV,
                                    TextureDimension::Texture2D, 0, -1, -1, 1);
        EXPECT_EQ(pViews->GetViewInfo(1).Width, 64u);

        BufferDesc bufferDesc = BufferDesc::Data(L"ViewBuffer", 1024, 16, 0, ResourceFlags::None);
        std::unique_ptr<Buffer> pBuffer = Buffer::CreateBufferResource(&bufferDesc, ResourceState::NonPixelShaderResource);
        // Element 4 at stride 16 gives byte offset 64, and the open count stays VK_WHOLE_SIZE.
        pViews->BindBufferResource(pBuffer->GetResource(), pBuffer->GetDesc(), ResourceViewType::BufferSRV, 4, -1, 2);
        EXPECT_EQ(pViews->GetViewInfo(2).Offset, 64u);
        EXPECT_EQ(pViews->GetViewInfo(2).Size, VK_WHOLE_SIZE);
        EXPECT_EQ(pViews->GetViewInfo(2).Buffer, pBuffer->GetResource()->GetImpl()->VKBuffer());

        LogCapture log;
        // With three slots the last valid index is 2.
        EXPECT_THROW(pViews->GetViewInfo(3), int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"Accessing view out of the bounds"));
        // Mip 5 does not exist in a chain of 3. The device path turns the refused request into a
        // fatal log entry that names the texture, and throws.
        EXPECT_THROW(pViews->BindTextureResource(pTexture->GetResource(), pTexture->GetDesc(), ResourceViewType::TextureSRV,
                                                 TextureDimension::Texture2D, 5, -1, -1, 0),
                     int);
        EXPECT_TRUE(log.Contains(LogLevel::Fatal, L"ViewArray"));

        std::unique_ptr<Sampler>      pSampler = Sampler::CreateSampler(L"ViewSampler", SamplerDesc{});
        std::unique_ptr<ResourceView> pSamplers = GetResourceViewAllocator()->AllocateGPUSamplerViews(1);
        pSamplers->BindSamplerResource(pSampler.get(), 0);
        EXPECT_EQ(pSamplers->GetViewInfo(0).SamplerHandle, pSampler->GetImpl()->VKSampler());
        // Slot 1 lies outside the single-slot block. Binding a sampler there logs an error and
        // returns, unlike GetViewInfo, which throws for a bad index.
        pSamplers->BindSamplerResource(pSampler.get(), 1);
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Buffer index out of ResourceView bounds."));
    }

    TEST_F(ResourceViewGpuTest, RasterViewsAreCachedPerRequestAndForgottenWithTheirTexture)
    {
        ResourceViewAllocator* pAllocator = GetResourceViewAllocator();
        TextureDesc colorDesc = TextureDesc::Tex2D(L"RasterColor", ResourceFormat::RGBA8_UNORM, 32, 32, 1, 2, ResourceFlags::AllowRenderTarget);
        TextureDesc depthDesc = TextureDesc::Tex2D(L"RasterDepth", ResourceFormat::D32_FLOAT, 32, 32, 1, 1, ResourceFlags::AllowDepthStencil);
        std::unique_ptr<Texture> pColor = Texture::CreateTexture(&colorDesc, ResourceState::ShaderResource);
        std::unique_ptr<Texture> pDepth = Texture::CreateTexture(&depthDesc, ResourceState::ShaderResource);

        // The allocator is shared with other tests and its counts do not go down, so later checks
        // use differences from these values.
        const uint32_t renderBefore = pAllocator->GetAllocatedCount(ResourceViewHeapType::CPURenderView);
        const uint32_t depthBefore  = pAllocator->GetAllocatedCount(ResourceViewHeapType::CPUDepthView);

        // A local cache, separate from the framework's own. Texture destruction does not reach it,
        // so this test has to release views itself. Being declared after the textures, it is also
        // destroyed before them.
        RasterViewAllocator rasterViews;
        const RasterView*   pFirst = rasterViews.RequestRasterView(pColor.get(), TextureDimension::Texture2D, 0, -1, -1);
        // An identical request must return the same object, not merely an equal one; callers may
        // therefore compare pointers.
        EXPECT_EQ(rasterViews.RequestRasterView(pColor.get(), TextureDimension::Texture2D, 0, -1, -1), pFirst);
        const RasterView* pMip1 = rasterViews.RequestRasterView(pColor.get(), TextureDimension::Texture2D, 1, -1, -1);
        EXPECT_NE(pMip1, pFirst);
        EXPECT_EQ(pMip1->GetResourceView().Width, 16u);
        // The caller does not choose the view type: the depth texture yields a depth-stencil view.
        const RasterView* pDepthView = rasterViews.RequestRasterView(pDepth.get(), TextureDimension::Texture2D);
        EXPECT_EQ(pDepthView->GetResourceView().Type, ResourceViewType::DSV);

        // Mip 0 and mip 1 cost one render view each, and the repeated request for mip 0 costs
        // nothing.
        EXPECT_EQ(pAllocator->GetAllocatedCount(ResourceViewHeapType::CPURenderView), renderBefore + 2);
        EXPECT_EQ(pAllocator->GetAllocatedCount(ResourceViewHeapType::CPUDepthView), depthBefore + 1);

        // A destroyed texture leaves nothing behind for a later texture at the same address.
        EXPECT_EQ(rasterViews.GetViewCount(), 3u);
        // Must come before the reset, while the pointer still identifies a live texture. It
        // removes both colour views, leaving the depth view alone.
        rasterViews.ReleaseTextureViews(pColor.get());
        pColor.reset();
        EXPECT_EQ(rasterViews.GetViewCount(), 1u);
        rasterViews.OnResourceResized(); // touches only live textures
        // The cached object survives a resize notification, so pointers held by callers stay
        // valid.
        EXPECT_EQ(rasterViews.RequestRasterView(pDepth.get(), TextureDimension::Texture2D), pDepthView);
    }

    TEST_F(ResourceViewGpuTest, TexturesDestroyedOnLoaderThreadsTakeTheirRasterViewsAlong)
    {
        // The framework's own allocator: the one Texture::~Texture reports to.
        RasterViewAllocator* pRasterViews = GetRasterViewAllocator();
        // The framework's cache may already hold views, so the checks work relative to this
        // number.
        const size_t         viewsBefore  = pRasterViews->GetViewCount();
        // Together with at most 40 kept textures this makes 88 views, which leaves some of the 100
        // for other tests.
        constexpr uint32_t   kLoaded      = 48;
        constexpr uint32_t   kThreads     = 4;
        // Enough requests to overlap the loaders on a busy machine while staying, with the loaded
        // textures' views, inside the default 100 render views.
        constexpr size_t kMaxKept = 40;
        const TextureDesc    desc = TextureDesc::Tex2D(L"Loaded", ResourceFormat::RGBA8_UNORM, 4, 4, 1, 1, ResourceFlags::AllowRenderTarget);

        std::vector<std::unique_ptr<Texture>> loaded;
        for (uint32_t i = 0; i < kLoaded; ++i)
        {
            loaded.push_back(Texture::CreateTexture(&desc, ResourceState::RenderTargetResource));
            pRasterViews->RequestRasterView(loaded.back().get(), TextureDimension::Texture2D);
        }
        EXPECT_EQ(pRasterViews->GetViewCount(), viewsBefore + kLoaded);

        // Loader threads drop their textures while the main thread keeps asking for views of others.
        std::vector<std::unique_ptr<Texture>> kept;
        std::atomic<uint32_t>                 running{ kThreads };
        std::vector<std::thread>              loaders;
        for (uint32_t t = 0; t < kThreads; ++t)
        {
            std::vector<std::unique_ptr<Texture>> share;
            // Deals the textures out in turn: thread 0 gets 0, 4, 8 up to 44, so each thread owns
            // 12. The moved-from entries in the original vector are null afterwards.
            for (uint32_t i = t; i < kLoaded; i += kThreads)
                share.push_back(std::move(loaded[i]));
            // The textures can be moved but not copied, so the share is moved into the lambda,
            // which has to be mutable to reset them.
            loaders.emplace_back([share = std::move(share), &running]() mutable {
                for (std::unique_ptr<Texture>& pTexture : share)
                    pTexture.reset();
                // Comes after the last reset, so a count of zero tells the main thread that no
                // loader is destroying textures any longer.
                running.fetch_sub(1);
            });
        }
        // Continues while loaders run, up to 40 textures, but makes at least 16 even when the
        // loaders finish at once.
        while ((running.load() != 0 && kept.size() < kMaxKept) || kept.size() < 16)
        {
            kept.push_back(Texture::CreateTexture(&desc, ResourceState::RenderTargetResource));
            const RasterView* pView = pRasterViews->RequestRasterView(kept.back().get(), TextureDimension::Texture2D);
            // A new texture may get the address of one just destroyed. A stale cache entry would
            // show up here as a view of the wrong texture.
            EXPECT_EQ(pView->GetTexture(), kept.back().get());
            // Walks the cached views while loaders are removing theirs, which puts the cache's
            // locking under load.
            pRasterViews->OnResourceResized();
        }
        // Joining first makes sure all 48 removals have happened before the views are counted.
        for (std::thread& loader : loaders)
            loader.join();

        EXPECT_EQ(pRasterViews->GetViewCount(), viewsBefore + kept.size());
        // The same cleanup, now on the main thread: destroying the textures must bring the count
        // back to where it began.
        kept.clear();
        EXPECT_EQ(pRasterViews->GetViewCount(), viewsBefore);
    }

} // namespace vessra
