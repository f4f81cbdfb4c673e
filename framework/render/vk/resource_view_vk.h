#pragma once

#include "render/resource_view.h"

#include <vulkan/vulkan.h>

#include <vector>

namespace vessra
{
    // One view slot. Texture kinds fill Image, View, Format, Width, Height and Range; buffer kinds
    // Buffer, Offset and Size; samplers SamplerHandle.
    struct ResourceViewInfo
    {
        ResourceViewType Type          = ResourceViewType::CBV;
        VkImage          Image         = VK_NULL_HANDLE;
        VkBuffer         Buffer        = VK_NULL_HANDLE;
        VkSampler        SamplerHandle = VK_NULL_HANDLE;
        VkImageView      View          = VK_NULL_HANDLE;

        // Buffer views.
        VkDeviceSize Offset = 0;
        VkDeviceSize Size   = 0; // bytes, or VK_WHOLE_SIZE up to the end of the buffer

        // Texture views: Width and Height are those of the view's first mip, so a view of mip 1
        // reports the extent of mip 1 (render areas are taken from them).
        VkFormat                Format = VK_FORMAT_UNDEFINED;
        uint32_t                Width  = 0;
        uint32_t                Height = 0;
        VkImageSubresourceRange Range  = {};
        // The layout shader reads of the image happen in (depth targets keep their read-only
        // depth layout).
        VkImageLayout ShaderReadLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    };

    // The image view a texture bind asks for, worked out from the image and the request.
    struct TextureViewRequest
    {
        VkImageViewType         ViewType = VK_IMAGE_VIEW_TYPE_2D;
        VkFormat                Format   = VK_FORMAT_UNDEFINED;
        VkImageSubresourceRange Range    = {};
        VkImageUsageFlags       Usage    = 0; // non-zero: a restricted view usage (sRGB views of storage images)
        uint32_t                Width    = 0; // extent of the first mip seen
        uint32_t                Height   = 0;
    };

    // Fills request for a view of the image; false with a message naming what is wrong when the
    // image cannot be seen that way (dimension, mip or layers out of range). Pure.
    bool MakeTextureViewRequest(const VkImageCreateInfo& image, ResourceViewType type, TextureDimension dimension,
                                int32_t mip, int32_t arraySize, int32_t firstSlice, TextureViewRequest& request,
                                const wchar_t** ppError);

    // Offset and size of a buffer view (element counts times stride; -1 as in BindBufferResource). Pure.
    void MakeBufferViewRange(const BufferDesc& desc, int32_t firstElement, int32_t elementCount, VkDeviceSize& offset,
                             VkDeviceSize& size);

    class ResourceViewInternal final : public ResourceView
    {
    public:
        ResourceViewInternal(ResourceViewHeapType heapType, uint32_t count);
        ~ResourceViewInternal() override;

        ResourceViewInfo GetViewInfo(uint32_t index) const override;
        void BindTextureResource(const GPUResource* pResource, const TextureDesc& textureDesc, ResourceViewType type,
                                 TextureDimension dimension, int32_t mip, int32_t arraySize, int32_t firstSlice,
                                 uint32_t index) override;
        void BindBufferResource(const GPUResource* pResource, const BufferDesc& bufferDesc, ResourceViewType type,
                                int32_t firstElement, int32_t elementCount, uint32_t index) override;
        void BindSamplerResource(const Sampler* pSampler, uint32_t index) override;

    private:
        void ReleaseSlot(ResourceViewInfo& slot);

        std::vector<ResourceViewInfo> m_views;
    };

    class ResourceViewAllocatorInternal final : public ResourceViewAllocator
    {
    public:
        explicit ResourceViewAllocatorInternal(const uint32_t (&capacity)[kResourceViewHeapTypeCount]);

    protected:
        std::unique_ptr<ResourceView> CreateView(ResourceViewHeapType heapType, uint32_t /*firstSlot*/, uint32_t count) override;
    };

} // namespace vessra
