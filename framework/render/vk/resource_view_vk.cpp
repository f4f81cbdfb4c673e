/*
 * Turns view requests on textures, buffers and samplers into filled ResourceViewInfo slots. A bind
 * call checks heap type and index, releases what the slot held, works out the range where there is
 * one and stores the handles, which GetViewInfo later returns as a copy. Only texture binds create
 * a Vulkan object, an image view that the slot owns until it is rebound or its
 * ResourceViewInternal is destroyed, so the device has to outlive these objects. The range
 * arithmetic sits in two free functions that touch no device. The allocator takes its heap
 * capacities from the configuration and creates the views.
 */
#include "resource_view_vk.h"
#include "barrier_vk.h"

#include "device_vk.h"
#include "vk_init.h"
#include "gpu_resource_vk.h"
#include "resource_format_vk.h"
#include "sampler_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "render/buffer.h"
#include "render/texture.h"

#include <algorithm>

namespace vessra
{
    namespace
    {
        // Faces of one cube.
        constexpr uint32_t kCubeFaces = 6;

        // What a TextureDimension means for a view: the Vulkan view type, and how an unspecified
        // layer count is resolved.
        struct ViewTypeInfo
        {
            VkImageViewType Type;
            bool            Layered; // -1 layers means every remaining layer
        };

        // Leaves info untouched on false, so it may be read only after true. The switch has no
        // default, which lets a compiler warn when a new TextureDimension lacks a case.
        bool GetViewTypeInfo(TextureDimension dimension, ViewTypeInfo& info)
        {
            switch (dimension)
            {
            case TextureDimension::Texture1D:        info = { VK_IMAGE_VIEW_TYPE_1D, false }; return true;
            case TextureDimension::Texture1DArray:   info = { VK_IMAGE_VIEW_TYPE_1D_ARRAY, true }; return true;
            case TextureDimension::Texture2D:        info = { VK_IMAGE_VIEW_TYPE_2D, false }; return true;
            // Multisampled textures use the ordinary 2D types, since Vulkan keeps the sample count
            // in the image and not in the view type.
            case TextureDimension::Texture2DMS:      info = { VK_IMAGE_VIEW_TYPE_2D, false }; return true;
            case TextureDimension::Texture2DArray:   info = { VK_IMAGE_VIEW_TYPE_2D_ARRAY, true }; return true;
            case TextureDimension::Texture2DMSArray: info = { VK_IMAGE_VIEW_TYPE_2D_ARRAY, true }; return true;
            case TextureDimension::Texture3D:        info = { VK_IMAGE_VIEW_TYPE_3D, false }; return true;
            case TextureDimension::TextureCube:      info = { VK_IMAGE_VIEW_TYPE_CUBE, true }; return true;
            case TextureDimension::TextureCubeArray: info = { VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, true }; return true;
            case TextureDimension::Unknown:          break;
            }
            return false;
        }

        bool IsTextureViewType(ResourceViewType type)
        {
            return type == ResourceViewType::TextureSRV || type == ResourceViewType::TextureUAV || type == ResourceViewType::RTV ||
                   type == ResourceViewType::DSV;
        }

        // Looked up on every call, so a device has to exist whenever an image view is created or
        // released, destructors included.
        VkDevice VKDevice() { return GetDevice()->GetImpl()->VKDevice(); }
    } // namespace

    // Checks a request against the image's create info and converts it to Vulkan terms; a negative
    // mip, arraySize or firstSlice means unspecified. On false, ppError receives a message literal
    // and request may be half filled, so it must not be used. Example: an SRV of a Texture2DArray
    // with 10 mips and 8 layers, with mip -1, arraySize -1 and firstSlice 2, covers mips 0 to 9
    // and layers 2 to 7.
    bool MakeTextureViewRequest(const VkImageCreateInfo& image, ResourceViewType type, TextureDimension dimension,
                                int32_t mip, int32_t arraySize, int32_t firstSlice, TextureViewRequest& request,
                                const wchar_t** ppError)
    {
        auto refuse = [ppError](const wchar_t* message) {
            *ppError = message;
            return false;
        };

        if (!IsTextureViewType(type))
            return refuse(L"Unsupported texture resource binding requested");
        ViewTypeInfo viewType;
        if (!GetViewTypeInfo(dimension, viewType))
            return refuse(L"Unsupported image view type");
        request.ViewType = viewType.Type;

        // Attachments see exactly one mip: a whole-chain request on a render target means mip 0.
        const bool attachment = type == ResourceViewType::RTV || type == ResourceViewType::DSV;
        // The comparison is signed so that -1 passes; as an unsigned value it would be huge and be
        // refused.
        if (mip >= static_cast<int32_t>(image.mipLevels))
            return refuse(L"The requested mip exceeds the number of mips of the texture.");
        request.Range.baseMipLevel = mip < 0 ? 0 : static_cast<uint32_t>(mip);
        request.Range.levelCount   = mip < 0 && !attachment ? image.mipLevels : 1;

        // A 3D image has depth slices instead of array layers, so only layer 0 can be addressed.
        const uint32_t layers = image.imageType == VK_IMAGE_TYPE_3D ? 1 : image.arrayLayers;
        if (firstSlice >= static_cast<int32_t>(layers))
            return refuse(L"The number of requested layers exceeds the number of available layers.");
        request.Range.baseArrayLayer = firstSlice < 0 ? 0 : static_cast<uint32_t>(firstSlice);
        // On a 12-layer image with firstSlice 6, -1 gives a layered view 6 layers and a plain 2D
        // view 1. The base is already known to be below layers, so the subtraction leaves at least
        // one. For explicit counts the sum is 64-bit, so it cannot wrap past the bound.
        if (arraySize < 0)
            request.Range.layerCount = viewType.Layered ? layers - request.Range.baseArrayLayer : 1;
        else if (request.Range.baseArrayLayer + static_cast<uint64_t>(arraySize) > layers || arraySize == 0)
            return refuse(L"The number of requested layers exceeds the number of available layers.");
        else
            request.Range.layerCount = static_cast<uint32_t>(arraySize);

        const bool cube = viewType.Type == VK_IMAGE_VIEW_TYPE_CUBE || viewType.Type == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
        // Has to follow the layer count, because an unspecified count may not fit: TextureCube
        // with -1 on a 12-layer image resolves to 12 layers and is refused, while TextureCubeArray
        // accepts them as two cubes.
        if (cube && ((image.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) == 0 || request.Range.layerCount % kCubeFaces != 0 ||
                     (viewType.Type == VK_IMAGE_VIEW_TYPE_CUBE && request.Range.layerCount != kCubeFaces)))
            return refuse(L"A cube view needs a cube-compatible texture and six layers per cube.");
        if (viewType.Type == VK_IMAGE_VIEW_TYPE_3D && image.imageType != VK_IMAGE_TYPE_3D)
            return refuse(L"Unsupported view dimension");

        // Shader views of a depth-stencil image see its depth only.
        request.Format           = image.format;
        request.Range.aspectMask = GetImageAspectMask(image.format);
        // Attachments keep both aspects. A descriptor's image view may name just one, so
        // D24_UNORM_S8_UINT loses its stencil bit here.
        if (!attachment && (request.Range.aspectMask & VK_IMAGE_ASPECT_DEPTH_BIT))
            request.Range.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;

        // Storage textures in sRGB formats are made mutable with a UNORM image; everything but
        // their storage view reads and writes through the sRGB form.
        request.Usage = 0;
        // A mutable R8G8B8A8_UNORM image gets an R8G8B8A8_SRGB view. Storage usage is removed
        // because sRGB formats commonly do not support it and the view would otherwise inherit it
        // from the image. Usage 0 stands for no override.
        if ((image.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) && type != ResourceViewType::TextureUAV)
        {
            request.Format = GetVKSRGBFormat(image.format);
            request.Usage  = image.usage & ~VK_IMAGE_USAGE_STORAGE_BIT;
        }

        // The size of the selected mip, held at 1 once the shift reaches zero: a 256x16 image at
        // mip 5 gives 8x1.
        request.Width  = std::max(1u, image.extent.width >> request.Range.baseMipLevel);
        request.Height = std::max(1u, image.extent.height >> request.Range.baseMipLevel);
        return true;
    }

    // Converts elements to bytes without checking them against the buffer's size, so the caller
    // has to keep the range inside it. For an R16_UINT index buffer, firstElement 10 and
    // elementCount 36 give offset 20 and size 72.
    void MakeBufferViewRange(const BufferDesc& desc, int32_t firstElement, int32_t elementCount, VkDeviceSize& offset,
                             VkDeviceSize& size)
    {
        // Index buffers keep their format where other buffers keep a stride.
        VkDeviceSize stride = desc.Stride;
        if (desc.Type == BufferType::Index)
            stride = desc.Format == ResourceFormat::R16_UINT ? sizeof(uint16_t) : sizeof(uint32_t);
        // The factors are widened before multiplying, so large buffers do not overflow 32 bits.
        // VK_WHOLE_SIZE runs from offset to the end of the buffer, not from its start.
        offset = firstElement < 0 ? 0 : static_cast<VkDeviceSize>(firstElement) * stride;
        size   = elementCount < 0 ? VK_WHOLE_SIZE : static_cast<VkDeviceSize>(elementCount) * stride;
    }

    // [SECTION] Views

    ResourceViewInternal::ResourceViewInternal(ResourceViewHeapType heapType, uint32_t count)
        : ResourceView(heapType, count)
        , m_views(count)
    {
    }

    ResourceViewInternal::~ResourceViewInternal()
    {
        for (ResourceViewInfo& slot : m_views)
            ReleaseSlot(slot);
    }

    // Destroys the image view at once, so the GPU must have finished with it before a slot is
    // rebound or destroyed. Buffer and sampler handles are only forgotten, as the slot does not
    // own them. The reset keeps fields of an earlier binding from showing through the next one and
    // makes a second release harmless.
    void ResourceViewInternal::ReleaseSlot(ResourceViewInfo& slot)
    {
        if (slot.View != VK_NULL_HANDLE)
            vkDestroyImageView(VKDevice(), slot.View, nullptr);
        slot = ResourceViewInfo{};
    }

    // The copy does not keep the image view alive; its handle goes stale once the slot is rebound
    // or this object is destroyed.
    ResourceViewInfo ResourceViewInternal::GetViewInfo(uint32_t index) const
    {
        if (index >= m_count)
            CriticalError(L"Accessing view out of the bounds");
        return m_views[index];
    }

    void ResourceViewInternal::BindTextureResource(const GPUResource* pResource, const TextureDesc& textureDesc,
                                                   ResourceViewType type, TextureDimension dimension, int32_t mip,
                                                   int32_t arraySize, int32_t firstSlice, uint32_t index)
    {
        if (m_heapType == ResourceViewHeapType::GPUSamplerView)
            LogError(L"Invalid view type for the heap type.");
        if (index >= m_count)
            CriticalError(L"Binding resource out of the view bounds");

        ResourceViewInfo& slot = m_views[index];
        // The old view goes before the new one is made; overwriting its handle would leak it.
        ReleaseSlot(slot);

        const GPUResourceInternal* pImage    = pResource->GetImpl();
        const VkImageCreateInfo    imageInfo = pImage->GetImageCreateInfo();
        TextureViewRequest         request;
        const wchar_t*             error = nullptr;
        if (!MakeTextureViewRequest(imageInfo, type, dimension, mip, arraySize, firstSlice, request, &error))
            CriticalError(L"%ls (texture %ls)", error, textureDesc.Name.c_str());

        // Declared at function scope because viewInfo.pNext may point to it until
        // vkCreateImageView returns.
        auto usageInfo = VkInit<VkImageViewUsageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO);
        usageInfo.usage = request.Usage;

        auto viewInfo = VkInit<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        viewInfo.pNext            = request.Usage != 0 ? &usageInfo : nullptr;
        viewInfo.image            = pImage->VKImage();
        viewInfo.viewType         = request.ViewType;
        viewInfo.format           = request.Format;
        viewInfo.components       = { VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                      VK_COMPONENT_SWIZZLE_IDENTITY };
        viewInfo.subresourceRange = request.Range;

        VkImageView    view   = VK_NULL_HANDLE;
        const VkResult result = vkCreateImageView(VKDevice(), &viewInfo, nullptr, &view);
        if (result != VK_SUCCESS || view == VK_NULL_HANDLE)
            CriticalError(L"failed to create texture image view! (texture %ls)", textureDesc.Name.c_str());
        GetDevice()->GetImpl()->SetResourceName(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view), textureDesc.Name.c_str());

        slot.Type   = type;
        slot.Image  = viewInfo.image;
        slot.View   = view;
        slot.Format = request.Format;
        slot.Width  = request.Width;
        slot.Height = request.Height;
        slot.Range  = request.Range;
        // Derived from the image's own format and usage, not from the request, whose format may be
        // the sRGB twin.
        slot.ShaderReadLayout = GetShaderReadLayout(imageInfo.format, imageInfo.usage);
    }

    // Creates no Vulkan object: the slot records the buffer handle and a byte range. The buffer
    // therefore has to outlive the use of this slot.
    void ResourceViewInternal::BindBufferResource(const GPUResource* pResource, const BufferDesc& bufferDesc,
                                                  ResourceViewType type, int32_t firstElement, int32_t elementCount,
                                                  uint32_t index)
    {
        if (m_heapType != ResourceViewHeapType::GPUResourceView && m_heapType != ResourceViewHeapType::CPUResourceView)
            LogError(L"Invalid view type for the heap type.");
        if (index >= m_count)
            CriticalError(L"Binding resource out of the view bounds");

        ResourceViewInfo& slot = m_views[index];
        ReleaseSlot(slot);
        slot.Type   = type;
        slot.Buffer = pResource->GetImpl()->VKBuffer();
        MakeBufferViewRange(bufferDesc, firstElement, elementCount, slot.Offset, slot.Size);
    }

    // The sampler keeps ownership of its handle and has to outlive the use of this slot. An index
    // out of range is logged and leaves all slots as they were.
    void ResourceViewInternal::BindSamplerResource(const Sampler* pSampler, uint32_t index)
    {
        if (m_heapType != ResourceViewHeapType::GPUSamplerView)
            LogError(L"Invalid view type for the heap type.");
        if (index >= m_count)
        {
            LogError(L"Buffer index out of ResourceView bounds.");
            return;
        }

        ResourceViewInfo& slot = m_views[index];
        ReleaseSlot(slot);
        slot.Type          = ResourceViewType::Sampler;
        slot.SamplerHandle = pSampler->GetImpl()->VKSampler();
    }

    // [SECTION] Allocator

    std::unique_ptr<ResourceViewAllocator> ResourceViewAllocator::CreateResourceViewAllocator()
    {
        // The record's defaults when no framework exists (tests).
        const FrameworkConfig  defaults;
        const FrameworkConfig* pConfig = GetFramework() ? GetConfig() : &defaults;
        // Entries are matched to heap types by position, so their order has to follow
        // ResourceViewHeapType. A heap type added without an entry here would get capacity 0.
        const uint32_t capacity[kResourceViewHeapTypeCount] = {
            pConfig->GPUResourceViewCount, pConfig->CPUResourceViewCount, pConfig->CPURenderViewCount,
            pConfig->CPUDepthViewCount,    pConfig->GPUSamplerViewCount,
        };
        return std::make_unique<ResourceViewAllocatorInternal>(capacity);
    }

    ResourceViewAllocatorInternal::ResourceViewAllocatorInternal(const uint32_t (&capacity)[kResourceViewHeapTypeCount])
        : ResourceViewAllocator(capacity)
    {
    }

    // The first slot is not needed, because each ResourceViewInternal holds its own array of count
    // slots instead of a region in a shared heap.
    std::unique_ptr<ResourceView> ResourceViewAllocatorInternal::CreateView(ResourceViewHeapType heapType, uint32_t /*firstSlot*/, uint32_t count)
    {
        return std::make_unique<ResourceViewInternal>(heapType, count);
    }

} // namespace vessra
