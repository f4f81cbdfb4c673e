/*
 * Copies the first mip and first array layer of a texture into a host-only buffer and hands the
 * bytes back to the CPU. Create checks the format and builds the object for one texture size,
 * Record puts the copy on a caller's command list, and Read maps the buffer and returns a copy of
 * its contents. Read does no waiting, so the list given to Record must have finished on the GPU
 * before Read is called.
 */
#include "render/texture_readback.h"

#include "command_list_vk.h"
#include "device_vk.h"
#include "gpu_resource_vk.h"
#include "resource_format_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/barrier.h"
#include "render/texture.h"

#include <algorithm>
#include <cstring>

namespace vessra
{
    namespace
    {
        class TextureReadbackInternal final : public TextureReadback
        {
        public:
            // The base class is initialised first, so m_width and m_height are already set when
            // m_size is computed. The cast comes before the multiplication so that the product is
            // formed in 64 bits; a 256x128 texture with 4-byte texels gives 131072 bytes.
            TextureReadbackInternal(const Texture* pTexture, uint32_t texelSize)
                : TextureReadback(pTexture->GetDesc().Width, pTexture->GetDesc().Height)
                , m_size(static_cast<VkDeviceSize>(m_width) * m_height * texelSize)
            {
                GPUResourceInitParams params;
                params.Type                   = GPUResourceType::Buffer;
                params.BufferInfo.size        = m_size;
                params.BufferInfo.usage       = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
                params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
                params.MemoryUsage            = QMB_USAGE_HOST_ONLY;
                m_pBuffer = GPUResource::CreateGPUResource(L"TextureReadback", nullptr, ResourceState::CopyDest, &params, false);
            }

            void Record(CommandList* pCmdList, Texture* pTexture) override
            {
                GPUResource*            pResource = pTexture->GetResource();
                const VkImageCreateInfo info      = pResource->GetImpl()->GetImageCreateInfo();
                Assert(AssertLevel::Critical, info.extent.width == m_width && info.extent.height == m_height,
                       L"TextureReadback: the texture was resized since the readback was created");
                // The state found here is restored after the copy, so the caller's later use of
                // the texture on this list need not know about the readback.
                const ResourceState state  = pResource->GetCurrentResourceState();
                const Barrier       toCopy = Barrier::Transition(pResource, state, ResourceState::CopySource);
                ResourceBarrier(pCmdList, 1, &toCopy);
                VkBufferImageCopy region = {};
                // Mip 0, array layer 0, one layer. The row length and image height left at zero
                // mean tightly packed rows, which is what m_size allows for.
                region.imageSubresource  = { GetImageAspectMask(info.format), 0, 0, 1 };
                region.imageExtent       = { m_width, m_height, 1 };
                vkCmdCopyImageToBuffer(pCmdList->GetImpl()->VKCmdBuffer(), pResource->GetImpl()->VKImage(),
                                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_pBuffer->GetImpl()->VKBuffer(), 1, &region);
                const Barrier back = Barrier::Transition(pResource, ResourceState::CopySource, state);
                ResourceBarrier(pCmdList, 1, &back);
            }

            std::vector<uint8_t> Read() const override
            {
                QmbAllocator  pAllocator = GetDevice()->GetImpl()->GetAllocator();
                void*         pData      = nullptr;
                qmbMapMemory(pAllocator, m_pBuffer->GetImpl()->GetAllocation(), &pData);
                std::vector<uint8_t> bytes(static_cast<size_t>(m_size));
                std::memcpy(bytes.data(), pData, bytes.size());
                qmbUnmapMemory(pAllocator, m_pBuffer->GetImpl()->GetAllocation());
                return bytes;
            }

        private:
            VkDeviceSize                 m_size = 0;
            std::unique_ptr<GPUResource> m_pBuffer;
        };
    } // namespace

    std::unique_ptr<TextureReadback> TextureReadback::Create(const Texture* pTexture)
    {
        const TextureDesc& desc      = pTexture->GetDesc();
        // Zero marks block-compressed formats, whose blocks cannot be split into single texels, so
        // one check refuses them together with formats of unknown size.
        const uint32_t     texelSize = IsBlockCompressed(desc.Format) ? 0 : GetBlockSize(desc.Format);
        Assert(AssertLevel::Critical, texelSize != 0 && !IsDepth(desc.Format),
               L"TextureReadback: texture %ls has a format that cannot be read back texel by texel", desc.Name.c_str());
        return std::make_unique<TextureReadbackInternal>(pTexture, texelSize);
    }

} // namespace vessra
