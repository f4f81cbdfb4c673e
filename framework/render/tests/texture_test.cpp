/*
 * Checks textures against a real device: bytes go in through CopyData and come back through
 * ReadBackTexture, where they are compared with the source or with values worked out by hand.
 * Other tests look only at the VkImageCreateInfo built from a description, or at requests that
 * must be refused, which surface as a thrown int. Textures made with CreateContentTexture start in
 * CopyDest, the state CopyData needs and leaves behind, so a test that reads from such a texture
 * on the GPU first records a transition to CopySource.
 */
#include "gpu_readback.h"
#include "gpu_test_fixture.h"
#include "log_capture.h"
#include "recording_device_calls.h"

#include "render/vk/barrier_vk.h"
#include "render/vk/resource_view_vk.h"

#include <random>

namespace vessra
{
    namespace
    {
        constexpr uint32_t kBlockEdge = 4;

        // One upload to try. The size, slice count and mip count together decide how many source
        // bytes the test generates and how it walks through them.
        struct UploadCase
        {
            const char*    Name;
            ResourceFormat Format;
            uint32_t       Width;
            uint32_t       Height;
            uint32_t       Slices;
            uint32_t       MipCount; // 0: full chain
            bool           DepthValues; // floats in [0, 1] (depth formats take nothing else)
        };

        // One case per format class the loaders and render targets use.
        const UploadCase kUploadCases[] = {
            { "RGBA8 full chain, two slices", ResourceFormat::RGBA8_UNORM, 256, 64, 2, 0, false },
            { "R16F full chain", ResourceFormat::R16_FLOAT, 32, 16, 1, 0, false },
            { "RGBA16F", ResourceFormat::RGBA16_FLOAT, 8, 8, 1, 1, false },
            { "RGBA32F two mips", ResourceFormat::RGBA32_FLOAT, 16, 8, 1, 2, false },
            { "BC1 5x5", ResourceFormat::BC1_UNORM, 5, 5, 1, 1, false },
            { "BC3 full chain", ResourceFormat::BC3_UNORM, 8, 8, 1, 0, false },
            { "BC5", ResourceFormat::BC5_UNORM, 16, 16, 1, 1, false },
            { "BC7 sRGB", ResourceFormat::BC7_SRGB, 12, 4, 1, 1, false },
            { "D32", ResourceFormat::D32_FLOAT, 16, 16, 1, 1, true },
        };

        // Size of one mip of one slice, worked out apart from Texture::ComputeSliceUploadSize so
        // that the two can be checked against each other. Block-compressed sizes round up to whole
        // blocks: 5x5 texels give (5 + 3) / 4 = 2 columns and 2 rows. The clamp to 1 matters for
        // long chains: 256x64 at mip 7 is 2x1, as 64 >> 7 would be 0.
        uint64_t MipBytes(const TextureDesc& desc, uint32_t mip)
        {
            const uint32_t w = std::max(desc.Width >> mip, 1u);
            const uint32_t h = std::max(desc.Height >> mip, 1u);
            const bool     bc = IsBlockCompressed(desc.Format);
            const uint64_t columns = bc ? (w + kBlockEdge - 1) / kBlockEdge : w;
            const uint64_t rows    = bc ? (h + kBlockEdge - 1) / kBlockEdge : h;
            return GetBlockSize(desc.Format) * columns * rows;
        }
    } // namespace

    using TextureTest = GpuTest;

    // Uploads random data for each case and walks the source in the order CopyData consumes it,
    // comparing one sub-resource at a time.
    TEST_F(TextureTest, UploadReadsBackByteExactForEveryFormatClass)
    {
        // The fixed seed makes a failing case fail again with the same data on the next run.
        std::mt19937 random(7);
        for (const UploadCase& c : kUploadCases)
        {
            SCOPED_TRACE(c.Name);
            // A depth format needs the depth-stencil flag; the other cases are plain sampled
            // content.
            TextureDesc desc = TextureDesc::Tex2D(L"UploadTest", c.Format, c.Width, c.Height, c.Slices, c.MipCount,
                                                  IsDepth(c.Format) ? ResourceFlags::AllowDepthStencil : ResourceFlags::None);
            std::unique_ptr<Texture> pTexture = Texture::CreateContentTexture(&desc);
            // The count comes from the created image, because a MipCount of 0 in the case stands
            // for a chain whose length is not written down there.
            const uint32_t mips = pTexture->GetResource()->GetImpl()->GetImageCreateInfo().mipLevels;

            // The size function covers one slice with its mips, so the slice count multiplies it.
            std::vector<uint8_t> data(Texture::ComputeSliceUploadSize(desc, mips) * c.Slices);
            if (c.DepthValues)
            {
                std::uniform_real_distribution<float> depth(0.0f, 1.0f);
                // Steps by whole floats; the bound stops before a float that would cross the end
                // of the buffer.
                for (size_t i = 0; i + sizeof(float) <= data.size(); i += sizeof(float))
                {
                    const float value = depth(random);
                    std::memcpy(&data[i], &value, sizeof(float));
                }
            }
            else
            {
                // Random bytes may form NaNs or infinities in the float formats. They still have
                // to come back unchanged, since an upload moves bits and converts nothing.
                for (uint8_t& byte : data)
                    byte = static_cast<uint8_t>(random());
            }

            MemoryTextureData source(data);
            pTexture->CopyData(&source);
            EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(), ResourceState::CopyDest);

            // Position in the source data, which holds slice 0 with its mips from large to small,
            // then slice 1 in the same way. The loops below must nest in that order.
            uint64_t offset = 0;
            for (uint32_t slice = 0; slice < c.Slices; ++slice)
            {
                for (uint32_t mip = 0; mip < mips; ++mip)
                {
                    SCOPED_TRACE(testing::Message() << "slice " << slice << " mip " << mip);
                    const uint64_t             bytes = MipBytes(desc, mip);
                    const std::vector<uint8_t> read  = ReadBackTexture(pTexture.get(), mip, slice, bytes);
                    // Stops the test on a wrong size, because std::equal takes its length from the
                    // read data alone and would run past the source if that were longer.
                    ASSERT_EQ(read.size(), bytes);
                    EXPECT_TRUE(std::equal(read.begin(), read.end(), data.begin() + static_cast<std::ptrdiff_t>(offset)));
                    offset += bytes;
                }
            }
            // Ties MipBytes to ComputeSliceUploadSize. The first case has 21847 texels per slice,
            // so two slices at 4 bytes each end at 174776.
            EXPECT_EQ(offset, data.size());
        }
    }

    // The longer side sets the chain length: 256 needs eight halvings to reach 1, which with the
    // base level makes nine mips. The height reaches 1 at mip 6 and stays there while the width
    // goes on shrinking.
    TEST_F(TextureTest, FullChainCountsEveryHalving)
    {
        const TextureDesc desc = TextureDesc::Tex2D(L"Chain", ResourceFormat::RGBA8_UNORM, 256, 64, 1, 0, ResourceFlags::None);
        EXPECT_EQ(MakeImageCreateInfo(desc).mipLevels, 9u);
        // Mips 2x1 and 1x1 keep their full size in the upload.
        EXPECT_EQ(Texture::ComputeSliceUploadSize(desc, 9),
                  4ull * (256 * 64 + 128 * 32 + 64 * 16 + 32 * 8 + 16 * 4 + 8 * 2 + 4 * 1 + 2 * 1 + 1 * 1));
    }

    // Checks how flags and dimension turn into Vulkan create flags, usage bits and format, mostly
    // without making an image.
    TEST_F(TextureTest, ImageDescriptionsFollowTheFlags)
    {
        TextureDesc cube = TextureDesc::Tex2D(L"Cube", ResourceFormat::RGBA16_FLOAT, 64, 64, 6, 1, ResourceFlags::None);
        cube.Dimension   = TextureResourceDimension::CubeMap;
        EXPECT_TRUE(MakeImageCreateInfo(cube).flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT);
        // Cube maps need six faces per cube, so seven layers must be refused.
        cube.DepthOrArraySize = 7;
        EXPECT_THROW(MakeImageCreateInfo(cube), int);

        // Storage use of an sRGB format is expected to give a UNORM image. The mutable flag is
        // what allows views in another compatible format, such as the sRGB one, on that image.
        const TextureDesc srgbStorage = TextureDesc::Tex2D(L"Storage", ResourceFormat::RGBA8_SRGB, 16, 16, 1, 1,
                                                           ResourceFlags::AllowUnorderedAccess);
        const VkImageCreateInfo storageInfo = MakeImageCreateInfo(srgbStorage);
        EXPECT_EQ(storageInfo.format, VK_FORMAT_R8G8B8A8_UNORM);
        EXPECT_TRUE(storageInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT);
        EXPECT_TRUE(storageInfo.usage & VK_IMAGE_USAGE_STORAGE_BIT);

        const TextureDesc target = TextureDesc::Tex2D(L"Target", ResourceFormat::RGBA8_UNORM, 16, 16, 1, 1,
                                                      ResourceFlags::AllowRenderTarget | ResourceFlags::DenyShaderResource);
        const VkImageCreateInfo targetInfo = MakeImageCreateInfo(target);
        EXPECT_TRUE(targetInfo.usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        // Denying shader access takes away the transfer bits along with the sampled bit, so a
        // texture with this flag can't take part in uploads, copies or readbacks.
        EXPECT_FALSE(targetInfo.usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT));

        // The sRGB storage texture is created for real: format list and mutable flag are valid.
        std::unique_ptr<Texture> pStorage = Texture::CreateTexture(&srgbStorage, ResourceState::UnorderedAccess);
        EXPECT_EQ(pStorage->GetResource()->GetCurrentResourceState(), ResourceState::UnorderedAccess);
    }

    // The starting state has to be one that creation accepts. DepthWrite is refused even with the
    // depth-stencil flag set, and UnorderedAccess is refused when the description lacks
    // AllowUnorderedAccess; the sRGB storage texture above has that flag and is accepted in the
    // same state.
    TEST_F(TextureTest, UnsupportedInitialStateIsRefused)
    {
        const TextureDesc desc = TextureDesc::Tex2D(L"Depth", ResourceFormat::D32_FLOAT, 16, 16, 1, 1, ResourceFlags::AllowDepthStencil);
        EXPECT_THROW(Texture::CreateTexture(&desc, ResourceState::DepthWrite), int);
        const TextureDesc plain = TextureDesc::Tex2D(L"Plain", ResourceFormat::RGBA8_UNORM, 16, 16, 1, 1, ResourceFlags::None);
        EXPECT_THROW(Texture::CreateTexture(&plain, ResourceState::UnorderedAccess), int);
    }

    // An upload whose size can't be worked out must end with a logged error, before it keeps heap
    // space or records a copy.
    TEST_F(TextureTest, FormatsWithoutBlockSizeAreNotUploaded)
    {
        const TextureDesc desc = TextureDesc::Tex2D(L"NoBlockSize", ResourceFormat::R8_UNORM, 8, 8, 1, 1, ResourceFlags::None);
        std::unique_ptr<Texture> pTexture = Texture::CreateContentTexture(&desc);
        // Taken before the upload, so that a reservation left behind would show as a smaller free
        // size.
        const uint64_t           freeBefore = GetUploadHeap()->GetFreeSize();
        std::vector<uint8_t>     data(64, 0xAB);
        MemoryTextureData        source(data);
        // The log capture and the call recorder both have to exist before CopyData runs, or they
        // would miss what it does.
        LogCapture               log;
        RecordingDeviceCalls calls(GetDevice()->GetImpl());
        pTexture->CopyData(&source);
        EXPECT_EQ(GetUploadHeap()->GetFreeSize(), freeBefore);
        EXPECT_TRUE(log.Contains(LogLevel::Error, L"Cannot upload texture NoBlockSize: its format has no known block size."));
        EXPECT_TRUE(calls.BufferToImageCopies.empty());
    }

    // Uploads one packed texel, blits it into an RGBA8 texture and reads the plain bytes there. A
    // raw readback would return the same bits whichever end held red, so it could not tell the
    // channel orders apart.
    TEST_F(TextureTest, TenBitTextureKeepsRedInTheLowBits)
    {
        VkFormatProperties properties = {};
        vkGetPhysicalDeviceFormatProperties(GetDevice()->GetImpl()->VKPhysicalDevice(), GetVKFormat(ResourceFormat::RGB10A2_UNORM), &properties);
        // The source format must support blitting under optimal tiling for the vkCmdBlitImage call
        // below to be valid.
        if (!(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT))
            VESSRA_SKIP_OFF_CI_DEVICE("10:10:10:2 textures cannot be blitted here");

        // The texture files' 10:10:10:2 layout: red in bits 0-9, alpha in bits 30-31.
        constexpr uint32_t kRedOnly = 0x3FFu | (3u << 30);
        std::vector<uint8_t> data(sizeof(kRedOnly));
        // The packed value is 0xC00003FF, stored on a little-endian machine as FF 03 00 C0.
        std::memcpy(data.data(), &kRedOnly, sizeof(kRedOnly));

        const TextureDesc tenBitDesc = TextureDesc::Tex2D(L"TenBit", ResourceFormat::RGB10A2_UNORM, 1, 1, 1, 1, ResourceFlags::None);
        const TextureDesc rgba8Desc  = TextureDesc::Tex2D(L"Rgba8", ResourceFormat::RGBA8_UNORM, 1, 1, 1, 1, ResourceFlags::None);
        std::unique_ptr<Texture> pTenBit = Texture::CreateContentTexture(&tenBitDesc);
        std::unique_ptr<Texture> pRgba8  = Texture::CreateContentTexture(&rgba8Desc);
        MemoryTextureData        source(data);
        pTenBit->CopyData(&source);

        // A blit converts through the formats' meaning, so it shows which channel is red.
        RunOnGraphicsQueue([&](CommandList* pList) {
            // CopyData left the ten-bit texture in CopyDest, while the blit names the
            // transfer-source layout for it. The RGBA8 texture still has its initial CopyDest
            // state, which suits a blit destination, so it needs no barrier.
            Barrier toSource = Barrier::Transition(pTenBit->GetResource(), ResourceState::CopyDest, ResourceState::CopySource);
            ResourceBarrier(pList, 1, &toSource);
            VkImageBlit blit    = {};
            blit.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
            // The first offsets stay zero from the initialiser, so source and destination both
            // span the single texel from (0,0,0) to (1,1,1).
            blit.srcOffsets[1]  = { 1, 1, 1 };
            blit.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
            blit.dstOffsets[1]  = { 1, 1, 1 };
            vkCmdBlitImage(pList->GetImpl()->VKCmdBuffer(), pTenBit->GetResource()->GetImpl()->VKImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           pRgba8->GetResource()->GetImpl()->VKImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
        });
        const std::vector<uint8_t> texel = ReadBackTexture(pRgba8.get(), 0, 0, 4);
        // Red 1023 of 1023 becomes 255 and alpha 3 of 3 becomes 255. With red and blue swapped,
        // the 255 would land in byte 2 instead.
        EXPECT_EQ(texel[0], 255);
        EXPECT_EQ(texel[1], 0);
        EXPECT_EQ(texel[2], 0);
        EXPECT_EQ(texel[3], 255);
    }

    TEST_F(TextureTest, ClearRenderTargetWritesTheColour)
    {
        const TextureDesc desc = TextureDesc::Tex2D(L"ClearTarget", ResourceFormat::RGBA8_UNORM, 8, 4, 1, 1, ResourceFlags::AllowRenderTarget);
        std::unique_ptr<Texture> pTarget = Texture::CreateTexture(&desc, ResourceState::RenderTargetResource);

        // The view is filled in by hand from the image, its format and its size; no cached or
        // registered view is involved.
        ResourceViewInfo view;
        view.Type   = ResourceViewType::RTV;
        view.Image  = pTarget->GetResource()->GetImpl()->VKImage();
        view.Format = VK_FORMAT_R8G8B8A8_UNORM;
        view.Width  = desc.Width;
        view.Height = desc.Height;
        // Components of exactly 0 or 1 convert to 0 or 255, so the comparison needs no rounding
        // tolerance.
        const float kColour[4] = { 1.0f, 0.0f, 1.0f, 1.0f };
        RunOnGraphicsQueue([&](CommandList* pList) { ClearRenderTarget(pList, &view, kColour); });

        const std::vector<uint8_t> pixels = ReadBackTexture(pTarget.get(), 0, 0, 8 * 4 * 4);
        for (size_t i = 0; i < pixels.size(); i += 4)
        {
            EXPECT_EQ(pixels[i + 0], 255);
            EXPECT_EQ(pixels[i + 1], 0);
            EXPECT_EQ(pixels[i + 2], 255);
        }
    }

    // A resize has to change the description, the image behind it and nothing else that callers
    // rely on, such as the tracked state.
    TEST_F(TextureTest, ResizableTextureFollowsItsResizeFunction)
    {
        const TextureDesc desc = TextureDesc::Tex2D(L"Resizable", ResourceFormat::RGBA16_FLOAT, 64, 32, 1, 1, ResourceFlags::AllowRenderTarget);
        // Follows the display size and ignores the render size, so the call below must give 128x48
        // and not 64x24.
        auto resize = [](TextureDesc& d, uint32_t displayWidth, uint32_t displayHeight, uint32_t, uint32_t) {
            d.Width  = displayWidth;
            d.Height = displayHeight;
        };
        std::unique_ptr<Texture> pTexture = Texture::CreateTexture(&desc, ResourceState::ShaderResource, resize);
        pTexture->OnRenderingResolutionResize(128, 48, 64, 24);
        EXPECT_EQ(pTexture->GetDesc().Width, 128u);
        // Read from the image's own create info: a changed description alone would not prove that
        // the image was rebuilt.
        EXPECT_EQ(pTexture->GetResource()->GetImpl()->GetImageCreateInfo().extent.height, 48u);
        EXPECT_EQ(pTexture->GetResource()->GetCurrentResourceState(), ResourceState::ShaderResource);

        // Same description, but no resize function was given, so the resize is a critical error.
        std::unique_ptr<Texture> pFixed = Texture::CreateTexture(&desc, ResourceState::ShaderResource);
        EXPECT_THROW(pFixed->OnRenderingResolutionResize(128, 48, 64, 24), int);
    }

    // Copies image to image outside any command list of the test, using the device's immediate
    // calls. The source must reach CopySource first; the destination is already in CopyDest from
    // its creation.
    TEST_F(TextureTest, ImmediateTextureCopyOnTheCopyQueue)
    {
        const TextureDesc desc = TextureDesc::Tex2D(L"CopySourceTex", ResourceFormat::RGBA8_UNORM, 16, 8, 1, 1, ResourceFlags::None);
        std::unique_ptr<Texture> pSource      = Texture::CreateContentTexture(&desc);
        std::unique_ptr<Texture> pDestination = Texture::CreateContentTexture(&desc);
        std::vector<uint8_t>     data(16 * 8 * 4);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        MemoryTextureData source(data);
        pSource->CopyData(&source);

        const Barrier toSource = Barrier::Transition(pSource->GetResource(), ResourceState::CopyDest, ResourceState::CopySource);
        GetDevice()->ExecuteResourceTransitionImmediate(1, &toSource);
        const TextureCopyDesc copy(pSource->GetResource(), pDestination->GetResource());
        GetDevice()->ExecuteTextureResourceCopyImmediate(1, &copy);
        EXPECT_EQ(ReadBackTexture(pDestination.get(), 0, 0, data.size()), data);

        // Only images can be copy destinations.
        EXPECT_THROW(TextureCopyDesc(pSource->GetResource(), GetUploadHeap()->GetResource()), int);
    }

} // namespace vessra
