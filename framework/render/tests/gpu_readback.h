/*
 * Copies one mip of one texture layer into mapped host memory and returns it as a byte vector, and
 * also supplies in-memory pixels for uploads. ReadBackTexture ties the pieces together: it creates
 * a HostReadbackBuffer, records barriers and a copy through RunOnGraphicsQueue, and reads the
 * bytes once that call has returned. The order matters, since the mapped memory holds the result
 * only after the GPU has finished. These helpers use Vulkan types directly and need the
 * framework's device to exist.
 */
#pragma once

// Test helpers that read GPU resources back to the CPU through a host-visible buffer.

#include "render/barrier.h"
#include "render/command_list.h"
#include "render/texture.h"
#include "render/vk/command_list_vk.h"
#include "render/vk/device_vk.h"
#include "render/vk/gpu_resource_vk.h"
#include "render/vk/resource_format_vk.h"

#include "core/framework.h"

#include <cstring>
#include <memory>
#include <vector>

namespace vessra
{
    // A mapped host buffer the GPU copies into.
    class HostReadbackBuffer
    {
    public:
        explicit HostReadbackBuffer(VkDeviceSize size)
            : m_size(size)
        {
            GPUResourceInitParams params;
            params.Type                   = GPUResourceType::Buffer;
            params.BufferInfo.size        = size;
            params.BufferInfo.usage       = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
            params.BufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
            params.MemoryUsage            = QMB_USAGE_HOST_ONLY;
            m_pResource = GPUResource::CreateGPUResource(L"TestReadback", nullptr, ResourceState::CopyDest, &params, false);
            void* pData = nullptr;
            // Stays mapped for the object's whole life, so the pointer from Data() is valid until
            // destruction.
            qmbMapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation(), &pData);
            m_pData = static_cast<uint8_t*>(pData);
        }

        // The destructor body runs before the members are destroyed, so the allocation is unmapped
        // while m_pResource still owns it.
        ~HostReadbackBuffer() { qmbUnmapMemory(GetDevice()->GetImpl()->GetAllocator(), m_pResource->GetImpl()->GetAllocation()); }

        VkBuffer       Buffer() const { return m_pResource->GetImpl()->VKBuffer(); }
        const uint8_t* Data() const { return m_pData; }
        std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(m_pData, m_pData + m_size); }

    private:
        VkDeviceSize                 m_size = 0;
        std::unique_ptr<GPUResource> m_pResource;
        uint8_t*                     m_pData = nullptr;
    };

    // Submits a graphics list built by record and waits for it.
    template <typename Record>
    void RunOnGraphicsQueue(Record record)
    {
        std::unique_ptr<CommandList> pList = GetDevice()->CreateCommandList(L"TestList", QueueType::Graphics);
        record(pList.get());
        CloseCmdList(pList.get());
        std::vector<CommandList*> lists = { pList.get() };
        // The list is destroyed when this function returns, so the GPU must be done with it by
        // then. The same holds for whatever record captured by reference.
        GetDevice()->ExecuteCommandListsImmediate(lists, QueueType::Graphics);
    }

    // The bytes of one mip of one layer, tightly packed (blocks for BC formats). The texture's
    // tracked state is kept.
    inline std::vector<uint8_t> ReadBackTexture(Texture* pTexture, uint32_t mip, uint32_t layer, VkDeviceSize byteCount)
    {
        // Declared outside the lambda so that it outlives the submission. byteCount must cover
        // everything the copy writes, including all depth slices of a volume mip.
        HostReadbackBuffer      readback(byteCount);
        GPUResource*            pResource = pTexture->GetResource();
        const VkImageCreateInfo info      = pResource->GetImpl()->GetImageCreateInfo();
        RunOnGraphicsQueue([&](CommandList* pList) {
            const ResourceState state = pResource->GetCurrentResourceState();
            Barrier             toCopy = Barrier::Transition(pResource, state, ResourceState::CopySource);
            ResourceBarrier(pList, 1, &toCopy);
            // The zeroed bufferRowLength and bufferImageHeight tell Vulkan that the rows in the
            // buffer are tightly packed.
            VkBufferImageCopy region = {};
            region.imageSubresource  = { GetImageAspectMask(info.format), mip, layer, 1 };
            // Each mip halves the extent but never goes below one texel: 4 x 2 at mip 2 gives 1
            // and 0, and the 0 is raised to 1.
            region.imageExtent       = { std::max(info.extent.width >> mip, 1u), std::max(info.extent.height >> mip, 1u),
                                         std::max(info.extent.depth >> mip, 1u) };
            vkCmdCopyImageToBuffer(pList->GetImpl()->VKCmdBuffer(), pResource->GetImpl()->VKImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   readback.Buffer(), 1, &region);
            Barrier back = Barrier::Transition(pResource, ResourceState::CopySource, state);
            ResourceBarrier(pList, 1, &back);
        });
        return readback.Bytes();
    }

    // Pixels already in memory, handed out mip by mip as the upload asks.
    class MemoryTextureData final : public TextureDataBlock
    {
    public:
        explicit MemoryTextureData(const std::vector<uint8_t>& data)
            : m_data(data)
        {
        }

        bool LoadTextureData(const wchar_t*, float, TextureDesc&) override { return false; }

        void CopyTextureData(void* pDst, uint32_t dstRowPitch, uint32_t srcRowPitch, uint32_t rowCount, uint32_t srcOffset) override
        {
            // Moves srcRowPitch bytes per row and leaves any destination padding untouched. With
            // pitches of 256 and 16, row 2 goes from srcOffset + 32 to byte 512. The size_t casts
            // keep the row products from overflowing 32 bits.
            for (uint32_t row = 0; row < rowCount; ++row)
                std::memcpy(static_cast<uint8_t*>(pDst) + static_cast<size_t>(row) * dstRowPitch,
                            m_data.data() + srcOffset + static_cast<size_t>(row) * srcRowPitch, srcRowPitch);
        }

    private:
        // A reference, not a copy: the caller's vector must outlive this object.
        const std::vector<uint8_t>& m_data;
    };

} // namespace vessra
