/*
 * Owns the Vulkan image or buffer behind a GPU resource together with its memory allocation, and
 * builds image descriptions from texture descriptions. The constructor picks the kind, stores the
 * creation record and runs CreateImage or CreateBuffer; the RecreateResource overloads replace the
 * record and take the same path. Both creators start with DestroyResource, so an object holds at
 * most one live handle. Swap-chain images are only borrowed and are never destroyed here.
 * MakeImageCreateInfo and CreateImage share one convention: the mutable-format flag marks a UNORM
 * storage image that is also viewed as sRGB.
 */
#include "gpu_resource_vk.h"
#include "vk_check.h"

#include "device_vk.h"
#include "resource_format_vk.h"

#include "core/assert.h"
#include "core/framework.h"
#include "core/string_utils.h"
#include "render/texture.h"

#include <algorithm>
#include <bit>

namespace vessra
{
    namespace
    {
        DeviceInternal* TheDevice()
        {
            return GetDevice()->GetImpl();
        }
    } // namespace

    std::unique_ptr<GPUResource> GPUResource::CreateGPUResource(const wchar_t* name, void* pOwner, ResourceState initialState,
                                                                const GPUResourceInitParams* pInitParams, bool resizable)
    {
        return std::make_unique<GPUResourceInternal>(name, pOwner, initialState, pInitParams, resizable);
    }

    uint32_t GPUResourceInternal::CountSubresources(const VkImageCreateInfo& imageInfo)
    {
        // Depth and stencil are tracked as separate planes. A depth-stencil image with 3 layers
        // and 5 mips has 3 * 5 * 2 = 30 sub-resources; a colour image of the same shape has 15.
        const uint32_t planes = (GetImageAspectMask(imageInfo.format) & VK_IMAGE_ASPECT_STENCIL_BIT) ? 2u : 1u;
        return imageInfo.arrayLayers * imageInfo.mipLevels * planes;
    }

    GPUResourceInternal::GPUResourceInternal(const wchar_t* name, void* pOwner, ResourceState initialState,
                                             const GPUResourceInitParams* pParams, bool resizable)
        : GPUResource(name, pOwner, initialState, resizable)
    {
        switch (pParams->Type)
        {
        case GPUResourceType::Texture:
            m_kind            = Kind::Image;
            m_ownerType       = OwnerType::Texture;
            m_imageCreateInfo = pParams->ImageInfo;
            // The record outlives this call, while a pNext chain belongs to the caller. Clearing
            // it keeps later uses of the stored record from following a pointer to memory that is
            // gone.
            m_imageCreateInfo.pNext = nullptr;
            // A new image has no defined contents, so tracking starts at Undefined whatever state
            // was requested. The sub-resource count is set before CreateImage, which records
            // states and may issue a transition.
            m_currentStates   = { ResourceState::Undefined };
            InitSubresourceCount(CountSubresources(m_imageCreateInfo));
            CreateImage(initialState);
            break;

        case GPUResourceType::Buffer:
            m_kind             = Kind::Buffer;
            m_memoryUsage      = pParams->MemoryUsage;
            m_bufferCreateInfo = pParams->BufferInfo;
            m_bufferCreateInfo.pNext = nullptr;
            // Without an owner the owner type is left as the base class set it. With one,
            // host-to-device buffers are marked Memory and buffers of other memory usages Buffer.
            if (pOwner)
                m_ownerType = m_memoryUsage == QMB_USAGE_HOST_TO_DEVICE ? OwnerType::Memory : OwnerType::Buffer;
            CreateBuffer(pParams->Alignment);
            break;

        case GPUResourceType::Swapchain:
            m_kind            = Kind::Image;
            // The image handle is taken from the parameters, with no allocation of its own.
            // m_external makes DestroyResource return at once, so the handle stays with the swap
            // chain, and the owner passed in is dropped.
            m_pOwner          = nullptr;
            m_image           = pParams->Image;
            m_imageCreateInfo = pParams->ImageInfo;
            m_imageCreateInfo.pNext = nullptr;
            m_external        = true;
            InitSubresourceCount(CountSubresources(m_imageCreateInfo));
            break;

        default:
            CriticalError(L"Unsupported GPUResourceType creation requested");
        }
    }

    GPUResourceInternal::~GPUResourceInternal()
    {
        DestroyResource();
    }

    void GPUResourceInternal::DestroyResource()
    {
        // Runs from the destructor and at the start of both creators. The GPU must be finished
        // with the old handle by then, since Vulkan forbids destroying an image or buffer that
        // pending work still uses.
        if (m_external)
            return;
        DeviceInternal* pDevice = TheDevice();
        // Either a handle or an allocation is enough to call the allocator, so an object holding
        // just one of the two is still released. m_kind decides which call receives an allocation
        // without a handle.
        if (m_image != VK_NULL_HANDLE || (m_kind == Kind::Image && m_allocation))
            qmbDestroyImage(pDevice->GetAllocator(), m_image, m_allocation);
        if (m_buffer != VK_NULL_HANDLE || (m_kind == Kind::Buffer && m_allocation))
            qmbDestroyBuffer(pDevice->GetAllocator(), m_buffer, m_allocation);
        // Resetting everything makes a second call do nothing, which matters because a creator may
        // run this on a fresh object and the destructor runs it again later.
        m_image         = VK_NULL_HANDLE;
        m_buffer        = VK_NULL_HANDLE;
        m_allocation    = nullptr;
        m_deviceAddress = 0;
    }

    void GPUResourceInternal::SetOwner(void* pOwner)
    {
        m_pOwner = pOwner;
        // A null owner clears the pointer but keeps the previous owner type.
        if (pOwner)
            m_ownerType = m_kind == Kind::Buffer ? OwnerType::Buffer : OwnerType::Texture;
    }

    // A wrong kind is logged but not stopped: for a buffer the result is the null handle, since
    // m_image is only filled for images. VKBuffer mirrors this.
    VkImage GPUResourceInternal::VKImage() const
    {
        if (m_kind != Kind::Image)
            LogError(L"GPUResource type isn't Image");
        return m_image;
    }

    VkBuffer GPUResourceInternal::VKBuffer() const
    {
        if (m_kind != Kind::Buffer)
            LogError(L"GPUResource type isn't Buffer");
        return m_buffer;
    }

    VkImageCreateInfo GPUResourceInternal::GetImageCreateInfo() const
    {
        if (m_kind != Kind::Image)
            LogError(L"GPUResource type isn't Image");
        return m_imageCreateInfo;
    }

    void GPUResourceInternal::CreateImage(ResourceState initialState)
    {
        // The old image goes first, so a recreate does not hold memory for both sizes at once.
        // Views made from the old handle are invalid from here on and have to be rebuilt by their
        // users.
        DestroyResource();
        DeviceInternal* pDevice = TheDevice();

        // A state the image cannot start in is refused before anything is created.
        QueueType queueType = QueueType::Graphics;
        switch (initialState)
        {
        case ResourceState::Undefined:
            break;
        case ResourceState::UnorderedAccess:
            if (!(m_imageCreateInfo.usage & VK_IMAGE_USAGE_STORAGE_BIT))
                CriticalError(L"A non-UAV texture has an unexpected initial state. Please review and implement if necessary");
            break;
        case ResourceState::ShadingRateSource:
            if (!(m_imageCreateInfo.usage & VK_IMAGE_USAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR))
                CriticalError(L"Cannot transition to initial state ShadingRateSource because the texture doesn't support this usage.");
            break;
        case ResourceState::RenderTargetResource:
        case ResourceState::DepthRead:
        case ResourceState::NonPixelShaderResource:
        case ResourceState::PixelShaderResource:
        case ResourceState::ShaderResource:
            break;
        case ResourceState::CopyDest:
            // The transition to CopyDest is run on the copy queue; the other accepted states use
            // the graphics queue.
            queueType = QueueType::Copy;
            break;
        default:
            CriticalError(L"Unsupported initial resource state (%d). Please implement the correct transition.", static_cast<int>(initialState));
        }

        // Work on a local copy: the format list attached below lives on this stack frame, and
        // putting its address into m_imageCreateInfo would leave the stored record with a dangling
        // pNext.
        VkImageCreateInfo            imageInfo  = m_imageCreateInfo;
        VkFormat                     formats[2] = {};
        VkImageFormatListCreateInfo  formatList = MakeVkStruct<VkImageFormatListCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
        if (imageInfo.flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT)
        {
            formats[0] = imageInfo.format;
            // The list names the two formats that views may use, the stored UNORM format and its
            // sRGB counterpart. If both are equal, the image was given an sRGB format, which the
            // storage view could not use.
            formats[1] = GetVKSRGBFormat(imageInfo.format);
            if (formats[0] == formats[1])
                CriticalError(L"Image is already a sRGB one, this shouldn't happen if the VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT is set.");
            if (!(imageInfo.usage & VK_IMAGE_USAGE_STORAGE_BIT))
                CriticalError(L"VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT should ony be set to handle storage views on a texture.");
            formatList.viewFormatCount = 2;
            formatList.pViewFormats    = formats;
            imageInfo.pNext            = &formatList;
        }

        // A format the device cannot use this way (a depth format with storage use, say) would give
        // an invalid image: refuse it here, naming the texture.
        VkImageFormatProperties formatProperties = {};
        if (vkGetPhysicalDeviceImageFormatProperties(pDevice->VKPhysicalDevice(), imageInfo.format, imageInfo.imageType,
                                                     imageInfo.tiling, imageInfo.usage, imageInfo.flags,
                                                     &formatProperties) != VK_SUCCESS)
            CriticalError(L"Texture %ls: the device does not support its format (VkFormat %d) with usage 0x%x.", m_name.c_str(),
                          static_cast<int>(imageInfo.format), static_cast<unsigned>(imageInfo.usage));

        QmbAllocationCreateInfo allocInfo = {};
        allocInfo.Usage                   = QMB_USAGE_DEVICE_ONLY;
        if (qmbCreateImage(pDevice->GetAllocator(), &imageInfo, &allocInfo, &m_image, &m_allocation, nullptr) != VK_SUCCESS ||
            m_image == VK_NULL_HANDLE)
            CriticalError(L"Failed to create an image");

        pDevice->SetResourceName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(m_image), m_name.c_str());
        qmbSetAllocationName(pDevice->GetAllocator(), m_allocation, WStringToString(m_name).c_str());

        if (initialState == ResourceState::Undefined)
            return;
        // The tracked state has to agree with the barrier's source state. Undefined is right here
        // because the image was just created with no contents to preserve.
        SetCurrentResourceState(ResourceState::Undefined);
        const Barrier barrier = Barrier::Transition(this, ResourceState::Undefined, initialState);
        pDevice->ExecuteResourceTransitionImmediateOnQueue(queueType, 1, &barrier);
    }

    void GPUResourceInternal::CreateBuffer(VkDeviceSize alignment)
    {
        DestroyResource();
        DeviceInternal* pDevice = TheDevice();

        QmbAllocationCreateInfo allocInfo = {};
        allocInfo.Usage                   = m_memoryUsage;
        // Zero alignment means no extra demand, and the plain call then leaves placement to the
        // allocator and the buffer's own memory requirements.
        const VkResult result =
            alignment != 0
                ? qmbCreateBufferWithAlignment(pDevice->GetAllocator(), &m_bufferCreateInfo, &allocInfo, alignment, &m_buffer, &m_allocation, nullptr)
                : qmbCreateBuffer(pDevice->GetAllocator(), &m_bufferCreateInfo, &allocInfo, &m_buffer, &m_allocation, nullptr);
        if (result != VK_SUCCESS || m_buffer == VK_NULL_HANDLE)
            CriticalError(L"Failed to create a buffers");

        pDevice->SetResourceName(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(m_buffer), m_name.c_str());
        qmbSetAllocationName(pDevice->GetAllocator(), m_allocation, WStringToString(m_name).c_str());

        // Vulkan allows an address query only for buffers created with this usage. For other
        // buffers m_deviceAddress stays 0, the value DestroyResource gave it. A recreate yields a
        // new address, so copies of the old one must be refreshed.
        if (m_bufferCreateInfo.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT)
        {
            VkBufferDeviceAddressInfo addressInfo = MakeVkStruct<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
            addressInfo.buffer                    = m_buffer;
            m_deviceAddress                       = vkGetBufferDeviceAddress(pDevice->VKDevice(), &addressInfo);
        }
    }

    void GPUResourceInternal::RecreateResource(const VkImageCreateInfo& imageInfo, ResourceState initialState)
    {
        // Kind and resizability are checked before the record is overwritten. The pointer to this
        // object stays valid across a recreate, but the Vulkan handle, the allocation and the
        // sub-resource count can all change.
        if (m_kind != Kind::Image)
            CriticalError(L"Cannot recreate non-image resource");
        if (!m_resizable)
            CriticalError(L"Cannot recreate non-resizable resource");
        m_imageCreateInfo       = imageInfo;
        m_imageCreateInfo.pNext = nullptr;
        m_currentStates         = { ResourceState::Undefined };
        InitSubresourceCount(CountSubresources(m_imageCreateInfo));
        CreateImage(initialState);
    }

    void GPUResourceInternal::RecreateResource(const VkBufferCreateInfo& bufferInfo, ResourceState initialState)
    {
        if (m_kind != Kind::Buffer)
            CriticalError(L"Cannot recreate non-buffer resource");
        if (!m_resizable)
            CriticalError(L"Cannot recreate non-resizable resource");
        m_bufferCreateInfo       = bufferInfo;
        m_bufferCreateInfo.pNext = nullptr;
        // Buffers have no layout, so no transition is executed: the requested state is simply
        // recorded as the current one. For images the state is reached through a barrier in
        // CreateImage.
        m_currentStates          = { initialState };
        CreateBuffer(0);
    }

    void GPUResourceInternal::SetSubresourceRange(VkImageSubresourceRange& range, uint32_t subResource) const
    {
        if (m_kind != Kind::Image)
            CriticalError(L"Only images support subresource.");

        const VkImageAspectFlags aspect = GetImageAspectMask(m_imageCreateInfo.format);
        if (subResource == kAllSubResources)
        {
            // The REMAINING constants cover every mip and layer without needing the counts, and a
            // depth-stencil format keeps both aspect bits here.
            range = { aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS };
            return;
        }

        const uint32_t mips       = m_imageCreateInfo.mipLevels;
        const uint32_t layers     = m_imageCreateInfo.arrayLayers;
        // Mips vary fastest, then layers, then planes. With 4 mips and 2 layers a plane has 8
        // entries: index 13 of a depth-stencil image is past 8, so it selects stencil and becomes
        // 5, giving mip 5 % 4 = 1 and layer 5 / 4 = 1.
        const uint32_t planeCount = mips * layers;
        range.aspectMask          = aspect;
        // Depth-stencil images number the stencil plane's sub-resources after the depth plane's.
        if (aspect == (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT))
        {
            range.aspectMask = subResource < planeCount ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_STENCIL_BIT;
            if (subResource >= planeCount)
                subResource -= planeCount;
        }
        range.baseMipLevel   = subResource % mips;
        range.levelCount     = 1;
        range.baseArrayLayer = subResource / mips;
        range.layerCount     = 1;
        // The modulo keeps the mip in range, so an index that is too large shows up as a layer
        // past the end. For 4 mips and 2 layers, colour index 8 gives layer 2 and is reported.
        if (range.baseArrayLayer >= layers || range.baseMipLevel >= mips)
            CriticalError(L"Subresource range is outside of the image range.");
    }

    //////////////////////////////////////////////////////////////////////////
    // Image descriptions

    uint32_t ComputeFullMipCount(const TextureDesc& desc)
    {
        // Array size does not shrink along the mip chain, so only a 3D texture's depth takes part.
        // A 1920 x 1080 texture gives bit_width(1920) = 11 levels; a zero extent is raised to 1
        // and gives one level.
        uint32_t largest = 0;
        switch (desc.Dimension)
        {
        case TextureResourceDimension::Texture1D: largest = desc.Width; break;
        case TextureResourceDimension::Texture2D:
        case TextureResourceDimension::CubeMap:   largest = std::max(desc.Width, desc.Height); break;
        case TextureResourceDimension::Texture3D: largest = std::max({ desc.Width, desc.Height, desc.DepthOrArraySize }); break;
        default: CriticalError(L"Cannot calculate mip count for unknown texture dimension");
        }
        // floor(log2(largest)) + 1
        return static_cast<uint32_t>(std::bit_width(std::max(largest, 1u)));
    }

    VkImageCreateInfo MakeImageCreateInfo(const TextureDesc& desc)
    {
        VkImageCreateInfo info = MakeVkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
        switch (desc.Dimension)
        {
        case TextureResourceDimension::Texture1D: info.imageType = VK_IMAGE_TYPE_1D; break;
        case TextureResourceDimension::Texture2D:
        case TextureResourceDimension::CubeMap:   info.imageType = VK_IMAGE_TYPE_2D; break;
        case TextureResourceDimension::Texture3D: info.imageType = VK_IMAGE_TYPE_3D; break;
        default:
            LogError(L"Incorrect texture dimension");
            info.imageType = VK_IMAGE_TYPE_MAX_ENUM;
            break;
        }
        const bool is3D     = desc.Dimension == TextureResourceDimension::Texture3D;
        // DepthOrArraySize means depth for 3D textures and layer count for the rest. One of the
        // two outputs is therefore 1: a 3D size of 32 gives depth 32 with 1 layer, a 2D array of
        // 32 gives depth 1 with 32 layers.
        info.extent         = { desc.Width, desc.Height, is3D ? desc.DepthOrArraySize : 1u };
        info.arrayLayers    = is3D ? 1u : desc.DepthOrArraySize;
        // A mip count of 0 asks for the full chain.
        info.mipLevels      = desc.MipCount != 0 ? desc.MipCount : ComputeFullMipCount(desc);
        info.format         = GetVKFormat(desc.Format);
        info.samples        = VK_SAMPLE_COUNT_1_BIT;
        info.tiling         = VK_IMAGE_TILING_OPTIMAL;
        info.sharingMode    = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout  = VK_IMAGE_LAYOUT_UNDEFINED;

        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        if (HasFlag(desc.Flags, ResourceFlags::AllowRenderTarget))
            info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        if (HasFlag(desc.Flags, ResourceFlags::AllowDepthStencil))
            info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        if (HasFlag(desc.Flags, ResourceFlags::AllowUnorderedAccess))
            info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
        // Order matters: this removes the default transfer and sampled bits set above but keeps
        // attachment and storage bits. AllowDepthStencil with DenyShaderResource ends up with
        // depth-stencil attachment usage alone, so such an image cannot be copied either.
        if (HasFlag(desc.Flags, ResourceFlags::DenyShaderResource))
            info.usage &= ~(VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
        if (HasFlag(desc.Flags, ResourceFlags::AllowShadingRate))
            info.usage |= VK_IMAGE_USAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR;

        if (desc.Dimension == TextureResourceDimension::CubeMap)
        {
            constexpr uint32_t kCubeFaces = 6;
            // For cube maps DepthOrArraySize counts faces, not cubes: 12 describes two cubes.
            if (desc.DepthOrArraySize % kCubeFaces != 0)
                CriticalError(L"The number of slices of the cubemap texture isn't a mutiple of 6");
            info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
        }

        // Storage views cannot be sRGB: the image is UNORM, and the other views see it as sRGB.
        if (HasFlag(desc.Flags, ResourceFlags::AllowUnorderedAccess) && IsSRGB(desc.Format))
        {
            // CreateImage relies on this pair. It derives the sRGB view format from the UNORM one
            // stored here and reports the flag as critical when storage usage is missing.
            info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
            info.format = GetVKUnormFormat(info.format);
        }
        return info;
    }

    VkBufferCreateInfo GPUResourceInternal::GetBufferDesc() const
    {
        if (!IsBuffer())
            LogError(L"GPUResource type isn't Buffer");
        return m_bufferCreateInfo;
    }

} // namespace vessra
