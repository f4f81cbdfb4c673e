#pragma once

#include "render/gpu_resource.h"
#include "vk_check.h"

#include <vulkan/vulkan.h>
#include "vkmemalloc/qmb.h"

#include <cstdint>

namespace vessra
{
    struct GPUResourceInitParams
    {
        VkImageCreateInfo  ImageInfo   = MakeVkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        VkBufferCreateInfo BufferInfo  = MakeVkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        VkImage            Image       = VK_NULL_HANDLE; // swap-chain images only
        uint32_t           MemoryUsage = 0;              // QMB_USAGE_*, buffers only
        VkDeviceSize       Alignment   = 0;              // buffers only; 0 = none
        GPUResourceType    Type        = GPUResourceType::Texture;
    };

    struct TextureDesc;

    class GPUResourceInternal final : public GPUResource
    {
    public:
        enum class Kind : uint32_t
        {
            Image,
            Buffer,
        };

        GPUResourceInternal(const wchar_t* name, void* pOwner, ResourceState initialState, const GPUResourceInitParams* pParams,
                            bool resizable);
        ~GPUResourceInternal() override;

        void SetOwner(void* pOwner) override;

        GPUResourceInternal*       GetImpl() override { return this; }
        const GPUResourceInternal* GetImpl() const override { return this; }

        bool IsImage() const { return m_kind == Kind::Image; }
        bool IsBuffer() const { return m_kind == Kind::Buffer; }
        bool IsSwapChainImage() const { return m_external; }

        VkImage         VKImage() const;
        VkBuffer        VKBuffer() const;
        VkDeviceAddress GetDeviceAddress() const { return m_deviceAddress; }
        VkImageCreateInfo        GetImageCreateInfo() const;
        const VkBufferCreateInfo& GetBufferCreateInfo() const { return m_bufferCreateInfo; }
        // A copy of the buffer's creation record (size = the buffer's bytes); logs an error for a
        // resource that is not a buffer and returns the record as stored.
        VkBufferCreateInfo        GetBufferDesc() const;
        QmbAllocation   GetAllocation() const { return m_allocation; }
        uint32_t        GetMemoryUsage() const { return m_memoryUsage; }

        void RecreateResource(const VkImageCreateInfo& imageInfo, ResourceState initialState);
        void RecreateResource(const VkBufferCreateInfo& bufferInfo, ResourceState initialState);

        // Aspect and mip/layer range of one sub-resource (or all of them) of this image.
        void SetSubresourceRange(VkImageSubresourceRange& range, uint32_t subResource) const;

        // Sub-resources of an image: layers x mips, doubled when it has a stencil plane.
        static uint32_t CountSubresources(const VkImageCreateInfo& imageInfo);

    private:
        void CreateImage(ResourceState initialState);
        void CreateBuffer(VkDeviceSize alignment);
        void DestroyResource();

        Kind               m_kind          = Kind::Image;
        QmbAllocation      m_allocation    = nullptr;
        VkImage            m_image         = VK_NULL_HANDLE;
        VkBuffer           m_buffer        = VK_NULL_HANDLE;
        VkDeviceAddress    m_deviceAddress = 0;
        VkImageCreateInfo  m_imageCreateInfo  = MakeVkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        VkBufferCreateInfo m_bufferCreateInfo = MakeVkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        uint32_t           m_memoryUsage   = 0;
        bool               m_external      = false;
    };

    // The image description of a texture description (type, extent, mips, format, usage, flags).
    VkImageCreateInfo MakeImageCreateInfo(const TextureDesc& desc);
    // Full mip chain of the largest extent; critical for unknown dimensions.
    uint32_t ComputeFullMipCount(const TextureDesc& desc);

} // namespace vessra
