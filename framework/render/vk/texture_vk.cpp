/*
 * Implements the Vulkan side of textures: creating and re-creating the image, asking the device
 * whether a description is possible, and uploading initial contents. CopyData is the main path: it
 * writes each slice and mip into the shared upload heap, records buffer-to-image copies on a
 * copy-queue list and submits them. When the copy and graphics queues belong to different
 * families, it also moves ownership of the image with a release on the first and an acquire on the
 * second. The image must be in the copy destination layout beforehand and is still in it
 * afterwards, so the caller makes the transition to its final state.
 */
#include "render/texture.h"

#include "command_list_vk.h"
#include "device_calls_vk.h"
#include "vk_check.h"
#include "device_vk.h"
#include "gpu_resource_vk.h"
#include "resource_format_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/upload_heap.h"

#include <algorithm>
#include <utility>

// Texture has no backend class of its own: its Vulkan work goes through its GPUResource.
namespace vessra
{
    namespace
    {
        constexpr uint64_t kTextureUploadAlignment = 512;
        constexpr uint32_t kBlockEdge              = 4; // BC formats store 4x4 texel blocks

        // Release (on the copy list) or acquire (on the graphics list) of a whole image between
        // the copy and the graphics queue families.
        void RecordOwnershipTransfer(CommandList* pCmdList, const GPUResourceInternal* pResource, bool release)
        {
            DeviceInternal*         pDevice   = GetDevice()->GetImpl();
            const VkImageCreateInfo imageInfo = pResource->GetImageCreateInfo();
            VkImageMemoryBarrier    barrier   = MakeVkStruct<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
            // Each half names only the accesses of its own queue: the release makes the copy's
            // writes available, and the acquire makes them visible to later transfer-stage work on
            // the graphics queue.
            barrier.srcAccessMask             = release ? VK_ACCESS_TRANSFER_WRITE_BIT : VK_ACCESS_NONE;
            barrier.dstAccessMask             = release ? VK_ACCESS_NONE : VK_ACCESS_TRANSFER_WRITE_BIT;
            // Both halves must state the same layouts and the same pair of families, or they do
            // not form one matching transfer. Equal layouts mean that ownership moves without a
            // layout change.
            barrier.oldLayout                 = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.newLayout                 = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.srcQueueFamilyIndex       = pDevice->GetQueueFamilyIndex(QueueType::Copy);
            barrier.dstQueueFamilyIndex       = pDevice->GetQueueFamilyIndex(QueueType::Graphics);
            barrier.image                     = pResource->VKImage();
            barrier.subresourceRange          = { GetImageAspectMask(imageInfo.format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                                  VK_REMAINING_ARRAY_LAYERS };
            const VkPipelineStageFlags srcStage = release ? VK_PIPELINE_STAGE_TRANSFER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
            const VkPipelineStageFlags dstStage = release ? VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT : VK_PIPELINE_STAGE_TRANSFER_BIT;
            pCmdList->GetImpl()->Calls().PipelineBarrier(pCmdList->GetImpl()->VKCmdBuffer(), srcStage, dstStage, 0, nullptr, 1,
                                                            &barrier);
        }
    } // namespace

    Texture::Texture(const TextureDesc* pDesc, ResourceState initialState, TextureResizeFunction resizeFunction)
        : m_textureDesc(*pDesc)
        , m_resizeFunction(std::move(resizeFunction))
    {
        GPUResourceInitParams params;
        params.ImageInfo = MakeImageCreateInfo(m_textureDesc);
        params.Type      = GPUResourceType::Texture;
        // The last argument tests the member, not the parameter, because the parameter has been
        // moved from by now. A failed creation is only logged, which leaves m_pResource null.
        m_pResource = GPUResource::CreateGPUResource(m_textureDesc.Name.c_str(), this, initialState, &params,
                                                     static_cast<bool>(m_resizeFunction));
        if (!m_pResource)
            LogError(L"Could not create GPU resource for texture %ls", m_textureDesc.Name.c_str());
    }

    bool Texture::IsSupportedByDevice(const TextureDesc* pDesc)
    {
        // Asks with the same create info the constructor would use, so format, tiling, usage and
        // flags are judged together. A combination the device refuses makes the query fail; one it
        // accepts must still fit the reported size, mip and layer limits.
        const VkImageCreateInfo info       = MakeImageCreateInfo(*pDesc);
        VkImageFormatProperties properties = {};
        if (vkGetPhysicalDeviceImageFormatProperties(GetDevice()->GetImpl()->VKPhysicalDevice(), info.format, info.imageType,
                                                     info.tiling, info.usage, info.flags, &properties) != VK_SUCCESS)
            return false;
        return info.extent.width <= properties.maxExtent.width && info.extent.height <= properties.maxExtent.height &&
               info.extent.depth <= properties.maxExtent.depth && info.mipLevels <= properties.maxMipLevels &&
               info.arrayLayers <= properties.maxArrayLayers;
    }

    // Builds the new image from m_textureDesc as it stands, so a changed size must be stored there
    // before the call. The state of the old image is read first and passed on to the new one.
    void Texture::Recreate()
    {
        const ResourceState state = m_pResource->GetCurrentResourceState(0);
        m_pResource->GetImpl()->RecreateResource(MakeImageCreateInfo(m_textureDesc), state);
    }

    // Expects the source bytes slice by slice, and within a slice from the largest mip to the
    // smallest, with no padding between rows, mips or slices. Block-compressed data is counted in
    // rows of blocks.
    void Texture::CopyData(TextureDataBlock* pTextureDataBlock)
    {
        const uint32_t blockSize = GetBlockSize(m_textureDesc.Format);
        // Without a block size the upload would copy whole mips out of an empty reservation.
        if (blockSize == 0)
        {
            LogError(L"Cannot upload texture %ls: its format has no known block size.", m_textureDesc.Name.c_str());
            return;
        }

        GPUResourceInternal*    pResource  = m_pResource->GetImpl();
        const VkImageCreateInfo imageInfo  = pResource->GetImageCreateInfo();
        const bool              is3D       = m_textureDesc.Dimension == TextureResourceDimension::Texture3D;
        const bool              bc         = IsBlockCompressed(m_textureDesc.Format);
        // A volume is one slice whose depth shrinks with the mips, while array layers and cube
        // faces are separate slices that keep their number at each mip.
        const uint32_t          sliceCount = is3D ? 1u : m_textureDesc.DepthOrArraySize;
        const uint32_t          mipCount   = imageInfo.mipLevels;
        const uint64_t          sliceSize  = ComputeSliceUploadSize(m_textureDesc, mipCount);

        DeviceInternal* pDevice       = GetDevice()->GetImpl();
        UploadHeap*     pUploadHeap   = GetUploadHeap();
        const bool      splitFamilies = !pDevice->QueuesShareFamily(QueueType::Copy, QueueType::Graphics);

        std::unique_ptr<CommandList> pCopyList = pDevice->CreateCommandList(L"ImmediateCopyCommandList", QueueType::Copy);
        // Reserves one aligned region per slice, each large enough for the whole mip chain of that
        // slice.
        TransferInfo* pTransfer = pUploadHeap->BeginResourceTransfer(sliceSize, kTextureUploadAlignment, sliceCount);

        // Runs on across all slices, unlike sliceOffset, which restarts for each one because every
        // slice has its own start in the heap.
        uint32_t sourceOffset = 0;
        for (uint32_t slice = 0; slice < sliceCount; ++slice)
        {
            uint8_t* pSliceStart  = pTransfer->DataPtr(slice);
            uint64_t sliceOffset  = 0;
            uint32_t width        = m_textureDesc.Width;
            uint32_t height       = m_textureDesc.Height;
            uint32_t depth        = is3D ? m_textureDesc.DepthOrArraySize : 1u;
            for (uint32_t mip = 0; mip < mipCount; ++mip)
            {
                // Rounds up to whole blocks, since a partly covered block is still stored in full.
                // With 8-byte blocks, a 10x10 mip has 3 columns and 3 rows, a pitch of 24 and 72
                // bytes; the following 5x5 mip has 2 by 2 blocks, 32 bytes, and starts at offset
                // 72.
                const uint32_t columns = bc ? (width + kBlockEdge - 1) / kBlockEdge : width;
                // The depth slices of a volume follow one another directly, so they are copied as
                // one tall run of rows.
                const uint32_t rows    = (bc ? (height + kBlockEdge - 1) / kBlockEdge : height) * depth;
                const uint32_t pitch   = blockSize * columns;
                pTextureDataBlock->CopyTextureData(pSliceStart + sliceOffset, pitch, pitch, rows, sourceOffset);

                VkBufferImageCopy region = {};
                // The copy needs an offset from the start of the heap's buffer, hence the
                // subtraction of the mapped base pointer.
                region.bufferOffset      = static_cast<VkDeviceSize>(pSliceStart + sliceOffset - pUploadHeap->BasePtr());
                region.imageSubresource  = { VK_IMAGE_ASPECT_COLOR_BIT, mip, is3D ? 0u : slice, 1 };
                // The extent is in texels even for block-compressed formats; only the pitch and
                // row count are in blocks.
                region.imageExtent       = { width, height, depth };
                if (IsDepth(m_textureDesc.Format))
                    region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
                pCopyList->GetImpl()->Calls().CopyBufferToImage(pCopyList->GetImpl()->VKCmdBuffer(),
                                                                   pUploadHeap->GetResource()->GetImpl()->VKBuffer(), pResource->VKImage(),
                                                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, region);

                sliceOffset += static_cast<uint64_t>(rows) * pitch;
                sourceOffset += rows * pitch;
                // Halves down to 1 and never to 0, so a 8x2 texture goes through 4x1, 2x1 and 1x1.
                width  = std::max(width / 2, 1u);
                height = std::max(height / 2, 1u);
                depth  = std::max(depth / 2, 1u);
            }
        }

        // The release has to follow the copies on the same list, because the copy family gives up
        // the image with it.
        if (splitFamilies)
            RecordOwnershipTransfer(pCopyList.get(), pResource, true);
        CloseCmdList(pCopyList.get());
        std::vector<CommandList*> copyLists = { pCopyList.get() };
        pDevice->ExecuteCommandListsImmediate(copyLists, QueueType::Copy);
        pCopyList.reset();
        // The heap memory is given back only after the copies have been submitted and their list
        // destroyed; before that, a new reservation could overwrite bytes the copies still have to
        // read.
        pUploadHeap->EndResourceTransfer(pTransfer);

        // The acquire goes in a second submission after the release. With a shared family there is
        // no ownership to move and the graphics queue is not used at all.
        if (splitFamilies)
        {
            std::unique_ptr<CommandList> pGraphicsList = pDevice->CreateCommandList(L"ImmediateGraphicsCommandList", QueueType::Graphics);
            RecordOwnershipTransfer(pGraphicsList.get(), pResource, false);
            CloseCmdList(pGraphicsList.get());
            std::vector<CommandList*> graphicsLists = { pGraphicsList.get() };
            pDevice->ExecuteCommandListsImmediate(graphicsLists, QueueType::Graphics);
        }
    }

    TextureCopyDesc::TextureCopyDesc(const GPUResource* pSrc, const GPUResource* pDst)
        : pSource(pSrc)
        , pDestination(pDst)
    {
        if (!pDst || !pDst->GetImpl()->IsImage())
            CriticalError(L"Destination should be an image.");
    }

} // namespace vessra
